// File names of the volumes of a split archive: how the reader derives the
// next volume's name from the one it has open, and how the writer names the
// volumes it creates so that the reader finds them in that order.
//
// Two schemes exist. The numbered-part scheme counts in the name
// (arc.part1.vok, arc.part2.vok, ...); the extension scheme counts in the
// extension (arc.vok, arc.v00, arc.v01, ...). The main block of a volume says
// which one its set uses.
#pragma once

#include <string>

#include "platform/base.hpp"

namespace vok {

// Turns name, in place, into the name of the volume that follows it. name is
// a terminated path in a buffer of MaxPath characters.
//
// A missing extension becomes ".vok", and so does an empty one or "exe" /
// "sfx" (any case); other extensions are kept. Then:
//  - extension scheme: the extension's second and third characters count
//    in decimal (v00, v01, ... v99, then w00: the carry goes into the first
//    character, which takes the next character code, except that a first
//    character '9' becomes 'A'). An extension whose second or third character
//    is not a digit becomes its first character followed by "00".
//  - numbered-part scheme: the volume number is the last run of digits in
//    the whole path (a folder's digits too, when the name part has none), or
//    an earlier run when neither a digit nor a dot lies between the two and
//    the earlier one follows the name part's first dot (setup.part1of3.vok
//    gives setup.part2of3.vok). It counts up in decimal
//    and grows a digit when it has to (part9 gives part10). A path without any
//    digit has the first character of its name part moved on by one code
//    (arc.vok gives brc.vok), which at least keeps the folder.
//
// Returns false, leaving name unchanged, when the result would not fit in
// MaxPath characters with its terminator, when name is not terminated within
// MaxPath, when a character would have to move past the last code of its
// type, or when the moved first character would become a separator.
bool VolumeNameAfter(char* name, bool extensionScheme);
// The same for a UTF-16 name (the reader keeps both forms of the name of the
// volume it has open); the name part and the extension are found one unit at a
// time.
bool VolumeNameAfterW(WideChar* name, bool extensionScheme);

// How the writer names a set of volumes.
struct VolumeNaming {
  // The extension scheme instead of numbered parts.
  bool extensionScheme = false;
  // The first volume is the self-extracting module: it is named .exe, and the
  // volumes after it .vok, whatever extension the archive name had.
  bool firstIsModule = false;
};

// The number of digits a numbered-part set of volumeCount volumes uses for
// every part number (1 for up to 9 volumes, 2 for up to 99, ...).
int VolumeNumberWidth(int volumeCount);

// The name of volume volumeIndex (0 for the first) of a set of volumeCount
// volumes, for the archive name the user gave (with or without a folder and an
// extension).
//
// Numbered parts: name.part1.vok .. name.part9.vok, or name.part01.vok ..
// name.part12.vok for 12 volumes: every part number has the digits of the
// count, so the names sort in order. An archive name that already ends in
// ".partN" before its extension names the set, not its first part, and the
// ".partN" is dropped. The extension is the archive name's own unless it is
// missing, empty, exe or sfx (then vok); with firstIsModule the first volume is
// name.part1.exe and the others name.partN.vok.
// Extension scheme: name.vok (name.exe with firstIsModule), then name.v00 ..
// name.v99, name.w00 .. name.z99; an archive name with another extension
// counts in that one (backup.dat, backup.d00, backup.d01, ...).
//
// Every name is the one that VolumeNameAfter derives from the name before it.
// The result is empty when no such name can be given: the index is out of
// range, the name would not fit in MaxPath, the extension would make the
// reader count somewhere else (numbered parts with a digit in the extension,
// or an extension-scheme extension that already ends in two digits), or the
// extension scheme would need a first extension character that is not a
// letter or digit (past z99 for .vok).
std::string VolumePartName(const std::string& archiveName, int volumeIndex, int volumeCount,
                           const VolumeNaming& naming);

// The name of volume volumeIndex while the packer does not know how many
// volumes there will be. These names need no count: numbered parts get just
// the digits of their own number (name.part1.vok .. name.part9.vok,
// name.part10.vok, ...), which VolumeNameAfter follows as they are (part9 gives
// part10); extension-scheme names never depend on the count.
//
// The packer writes each volume under this name. Once the last volume is
// closed and the count is known, it may give the set its final names: for
// every index i, when VolumePartName (i, count) differs from
// UnsizedVolumePartName (i), rename the one to the other (that happens only
// for numbered parts of a set of ten volumes or more: name.part1.vok becomes
// name.part01.vok). No final name equals an unsized name of another volume,
// so the renames can go in any order; a set left unrenamed is still read in
// full.
std::string UnsizedVolumePartName(const std::string& archiveName, int volumeIndex, const VolumeNaming& naming);

}  // namespace vok
