/*
 * Works out each field's width and offset once, when a layout is built, and lets records read and
 * write their buffers through them. A record keeps a pointer to its layout, not a copy, so the
 * layout must outlive it. Integers are assembled byte by byte, so neither the host's byte order
 * nor the field's alignment matters.
 */
#include "store/record.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "dos/text.h"

namespace qwk::store {

Layout::Layout(std::string name, std::initializer_list<FieldDef> fields) : name_(std::move(name)) {
  for (const FieldDef& def : fields) {
    int width = def.type == FieldType::kInt16 ? 2 : def.type == FieldType::kInt32 ? 4 : def.width;
    assert(width > 0);
    // The offset is the size so far, before this width is added: INT16, CHAR(5), INT32 get offsets
    // 0, 2 and 7, and a size of 11.
    fields_.push_back(Field{ToUpper(def.name), def.type, width, size_});
    size_ += width;
  }
}

int Layout::FindField(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (CompareNoCase(fields_[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::string Layout::DeclaredType(const Field& field) {
  switch (field.type) {
    case FieldType::kInt16:
      return "INT16";
    case FieldType::kInt32:
      return "INT32";
    case FieldType::kChar:
      break;
  }
  return "CHAR(" + std::to_string(field.width) + ")";
}

Record::Record(const Layout& layout)
    : layout_(&layout), bytes_(static_cast<std::size_t>(layout.size()), std::byte{0}) {}

void Record::Clear() {
  std::fill(bytes_.begin(), bytes_.end(), std::byte{0});
}

std::int32_t Record::Int(int field) const {
  const Field& f = layout_->field(field);
  assert(f.type != FieldType::kChar);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + f.offset);
  if (f.type == FieldType::kInt16) {
    // The cast to 16 signed bits restores the sign: bytes FF FF make 65535, which becomes -1.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
  }
  const std::uint32_t u =
      static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return static_cast<std::int32_t>(u);
}

void Record::SetInt(int field, std::int32_t value) {
  const Field& f = layout_->field(field);
  assert(f.type != FieldType::kChar);
  auto* p = reinterpret_cast<unsigned char*>(bytes_.data() + f.offset);
  const auto u = static_cast<std::uint32_t>(value);
  // An INT16 field keeps only the low two bytes: 65537 is stored as 01 00 and reads back as 1.
  for (int i = 0; i < f.width; ++i) p[i] = static_cast<unsigned char>((u >> (8 * i)) & 0xFF);
}

// The view points into the record's buffer, so it shows later changes and must not outlive it.
std::string_view Record::Text(int field) const {
  const Field& f = layout_->field(field);
  return {reinterpret_cast<const char*>(bytes_.data() + f.offset),
          static_cast<std::size_t>(f.width)};
}

void Record::SetText(int field, std::string_view text) {
  const Field& f = layout_->field(field);
  auto* p = reinterpret_cast<char*>(bytes_.data() + f.offset);
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(f.width));
  std::memcpy(p, text.data(), n);
  std::memset(p + n, ' ', static_cast<std::size_t>(f.width) - n);
}

}  // namespace qwk::store
