# Writes the module's string table for the resource compiler from the message
# list the tools compile in: cmake -DINPUT=messages.def -DOUTPUT=strings.rc -P
file(STRINGS "${INPUT}" lines REGEX "^VOK_MESSAGE\\(")
set(body "STRINGTABLE\nBEGIN\n")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^VOK_MESSAGE\\(([0-9]+), *[A-Za-z0-9_]+, *\"(.*)\"\\)$")
    message(FATAL_ERROR "cannot read message line: ${line}")
  endif()
  set(id "${CMAKE_MATCH_1}")
  set(text "${CMAKE_MATCH_2}")
  # C escapes stay as they are (the resource compiler reads \n), except the
  # quote, which resource scripts double.
  string(REPLACE "\\\"" "\"\"" text "${text}")
  string(APPEND body "  ${id}, \"${text}\"\n")
endforeach()
string(APPEND body "END\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
configure_file("${OUTPUT}.tmp" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.tmp")
