// A text assembler for filter machine programs, so that custom filters can be
// written by hand, attached by the packer and used in tests.
//
// One instruction per line; a semicolon starts a comment.
//
//   loop:   add.b r0, [r1]      ; ".b" works on bytes instead of 32-bit words
//           mov.b [r1], r0
//           inc r1
//           cmp r1, r4
//           jb loop             ; jump and call targets are labels (or r/[m])
//   done:   ret
//           .data 1, 2, 0x41    ; bytes of the program's static data
//
// Operands: registers r0 to r7 (sp is r7); constants in decimal or 0x hex,
// negative ones taken as 32-bit; memory as [r1], [r1+8], [r1-8] or [0x3C020];
// a label name used as a constant gives the index of the instruction it marks.
// Mnemonics: mov cmp add sub jz jnz inc dec jmp xor and or test js jns jb jbe
// ja jae push pop call ret not shl shr sar neg pusha popa pushf popf movzx
// movsx xchg mul div adc sbb nop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vok {

// Fills program with the encoded program, checksum byte included. On failure
// returns false and sets error to "line N: what is wrong" (program is then
// unspecified).
bool AssembleVmProgram(std::string_view source, std::vector<uint8_t>& program, std::string& error);

}  // namespace vok
