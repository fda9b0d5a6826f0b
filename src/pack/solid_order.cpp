/*
 * Puts a folder's files in solid-stream order. SolidOrder sorts indexes by folded extension, then
 * by folded name. It then walks that order, and each sketched file joins the group of the earlier
 * sketched file it resembles most, as measured by Resemblance on the sketches SketchContent
 * builds. Groups come out in the order their first member appeared, so a resembling file moves
 * forward to sit behind its match.
 */
#include "pack/solid_order.hpp"

#include <algorithm>
#include <cstring>

namespace vok {
namespace {

// Returns the text after the last dot. It is empty when there is no dot or when the last dot
// starts the name: ".profile" gives "" and "a.tar.gz" gives "gz".
std::string_view ExtensionOf(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

// Case-insensitive for ASCII, as folder listings show names.
int CompareFolded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
    if (x >= 'A' && x <= 'Z') x = uint8_t(x + 32);
    if (y >= 'A' && y <= 'Z') y = uint8_t(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

ContentSketch SketchContent(const uint8_t* data, size_t size) {
  ContentSketch s;
  // Fewer than 8 bytes hold no 8-byte string, so count stays 0, which means not sketched.
  if (size < 8) return s;
  uint32_t* h = s.hashes;
  uint32_t n = 0;
  uint32_t top = UINT32_MAX;  // the largest kept hash once the sketch is full
  for (size_t i = 0; i + 8 <= size; i++) {
    uint64_t v;
    std::memcpy(&v, data + i, 8);
    const uint32_t x = uint32_t((v * 0x9E3779B97F4A7C15ull) >> 32);
    // Once the sketch is full, a hash not below the largest kept one cannot enter.
    if (x >= top && n == ContentSketch::Size) continue;
    // Insert in order, once.
    uint32_t at = n;
    while (at > 0 && h[at - 1] > x) at--;
    // A hash already kept is not inserted a second time.
    if (at > 0 && h[at - 1] == x) continue;
    if (n == ContentSketch::Size) {
      if (at == n) continue;
      // A full sketch drops its largest hash to make room; the memmove then shifts only the
      // entries from at onwards.
      n--;
    }
    std::memmove(h + at + 1, h + at, (n - at) * sizeof *h);
    h[at] = x;
    n++;
    if (n == ContentSketch::Size) top = h[n - 1];
  }
  s.count = n;
  return s;
}

double Resemblance(const ContentSketch& a, const ContentSketch& b) {
  if (a.count == 0 || b.count == 0) return 0;
  // Walk the union's smallest values; count those in both.
  const uint32_t k = std::min(a.count, b.count);
  uint32_t i = 0, j = 0, taken = 0, shared = 0;
  while (taken < k && i < a.count && j < b.count) {
    if (a.hashes[i] == b.hashes[j]) {
      shared++;
      i++;
      j++;
    } else if (a.hashes[i] < b.hashes[j]) {
      i++;
    } else {
      j++;
    }
    taken++;
  }
  return double(shared) / double(k);
}

std::vector<size_t> SolidOrder(const std::vector<SolidItem>& items) {
  std::vector<size_t> byName(items.size());
  for (size_t i = 0; i < items.size(); i++) byName[i] = i;
  std::stable_sort(byName.begin(), byName.end(), [&items](size_t a, size_t b) {
    const int e = CompareFolded(ExtensionOf(items[a].name), ExtensionOf(items[b].name));
    if (e != 0) return e < 0;
    const int n = CompareFolded(items[a].name, items[b].name);
    // Names that differ only in case are ordered by their exact bytes, so the result does not
    // depend on the input order.
    return n != 0 ? n < 0 : items[a].name < items[b].name;
  });
  // Groups in the order they start; a sketched file joins the group of the
  // earlier file it resembles most, when that is enough.
  std::vector<std::vector<size_t>> groups;
  std::vector<size_t> groupOf(items.size(), SIZE_MAX);
  std::vector<size_t> sketched;
  for (size_t i : byName) {
    size_t best = SIZE_MAX;
    double bestShare = TwinResemblance;
    if (items[i].sketch.count != 0) {
      for (size_t j : sketched) {
        const double share = Resemblance(items[i].sketch, items[j].sketch);
        // The first candidate at the threshold is accepted, and later ones only when strictly
        // better, so ties keep the earliest in name order.
        if (share >= bestShare && (best == SIZE_MAX || share > bestShare)) {
          best = j;
          bestShare = share;
        }
      }
      sketched.push_back(i);
    }
    if (best != SIZE_MAX) {
      // best was handled earlier in this loop, so groupOf[best] is already set.
      groupOf[i] = groupOf[best];
    } else {
      groupOf[i] = groups.size();
      groups.emplace_back();
    }
    groups[groupOf[i]].push_back(i);
  }
  std::vector<size_t> order;
  order.reserve(items.size());
  for (const auto& g : groups) order.insert(order.end(), g.begin(), g.end());
  return order;
}

}  // namespace vok
