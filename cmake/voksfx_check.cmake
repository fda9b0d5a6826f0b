# Checks the linked self-extractor module: cmake -DMODULE=voksfx.exe -DLIMIT=bytes -P
# The archive reader takes the first archive signature it meets in the file,
# and the translation loader the first marker; either one inside the module's
# own bytes would shadow the real ones appended after it. The module must
# also stay small, because the reader searches only the first half megabyte.
file(SIZE "${MODULE}" size)
math(EXPR kib "(${size} + 1023) / 1024")
message(STATUS "voksfx module: ${size} bytes (${kib} KiB of at most ${LIMIT} bytes)")
if(size GREATER LIMIT)
  message(FATAL_ERROR "voksfx module is ${size} bytes, more than the limit of ${LIMIT}")
endif()
file(READ "${MODULE}" hex HEX)

# Finds `pattern` (hex text) at a whole-byte offset of `hex`.
function(find_bytes hex pattern result)
  set(rest "${hex}")
  set(consumed 0)
  set(${result} -1 PARENT_SCOPE)
  set(at 0)
  while(NOT at EQUAL -1)
    string(FIND "${rest}" "${pattern}" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR odd "${at} % 2")
    if(odd EQUAL 0)
      math(EXPR offset "(${consumed} + ${at}) / 2")
      set(${result} ${offset} PARENT_SCOPE)
      return()
    endif()
    math(EXPR next "${at} + 1")
    string(SUBSTRING "${rest}" ${next} -1 rest)
    math(EXPR consumed "${consumed} + ${next}")
  endwhile()
endfunction()

# "Vok!" 0x1A 0x07 0x00
find_bytes("${hex}" "566f6b211a0700" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "voksfx module holds the archive signature at offset ${at}")
endif()
# Two '*' and "*messages**": the start of a translation block.
find_bytes("${hex}" "2a2a2a6d657373616765732a2a" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "voksfx module holds the translation marker at offset ${at}")
endif()
