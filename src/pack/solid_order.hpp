// The order in which the files of one folder go into a solid stream.
//
// A file finds matches only in the 4 MiB before it, so two builds of one
// library (a 32- and a 64-bit copy, the same runtime for two threading
// models) pack to little more than one of them when they follow each other,
// and to twice as much when other files lie between. Files are taken by
// type (extension), then by name; a large file that resembles an earlier one
// follows it (and the files that already follow it) instead.
#pragma once

#include <string_view>
#include <vector>

#include "platform/base.hpp"

namespace vok {

// Files smaller than this are not compared: they stay in name order.
constexpr uint64_t SketchMinSize = 0x10000;

// A small sample of a file's content that stands for all of it: the
// smallest hashes of its 8-byte strings. Two files share about the share of
// their strings they have in common.
struct ContentSketch {
  static constexpr uint32_t Size = 32;
  uint32_t count = 0;  // 0: not sketched
  uint32_t hashes[Size] = {};  // ascending
};

ContentSketch SketchContent(const uint8_t* data, size_t size);
// The share (0 to 1) of the smallest hashes of both sketches together that
// both have; 0 when either is empty.
double Resemblance(const ContentSketch& a, const ContentSketch& b);

struct SolidItem {
  std::string_view name;  // the name in the folder
  ContentSketch sketch;   // of files from SketchMinSize on, else empty
};

// Files resembling each other at least this much are put together.
constexpr double TwinResemblance = 0.5;

// The positions of items in the order they are packed.
std::vector<size_t> SolidOrder(const std::vector<SolidItem>& items);

}  // namespace vok
