// Fixed-layout records: a layout names its fields in order, each a 16-bit or
// 32-bit signed integer or a text of n bytes, laid out back to back without
// gaps; a record is a buffer of exactly the layout's length. Integers are
// little-endian. A text assigned to a field is padded with blanks or cut to
// its width; a field never assigned holds zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qwk::store {

enum class FieldType { kInt16, kInt32, kChar };

struct Field {
  std::string name;  // upper case, as the table declares it
  FieldType type;
  int width;   // bytes: 2, 4 or n
  int offset;  // from the start of the record
};

class Layout {
 public:
  struct FieldDef {
    std::string_view name;
    FieldType type;
    int width = 0;  // only for kChar
  };
  Layout(std::string name, std::initializer_list<FieldDef> fields);

  const std::string& name() const { return name_; }
  const std::vector<Field>& fields() const { return fields_; }
  const Field& field(int index) const { return fields_[static_cast<std::size_t>(index)]; }
  int size() const { return size_; }
  // Index of the field named `name` without regard to case, or -1.
  int FindField(std::string_view name) const;
  // The SQL type a field is declared with: INT16, INT32 or CHAR(n).
  static std::string DeclaredType(const Field& field);

 private:
  std::string name_;
  std::vector<Field> fields_;
  int size_ = 0;
};

class Record {
 public:
  explicit Record(const Layout& layout);

  const Layout& layout() const { return *layout_; }
  // Sets every byte to zero, as a record that was never assigned.
  void Clear();

  std::int32_t Int(int field) const;
  void SetInt(int field, std::int32_t value);
  // The field's bytes as they stand (padding included).
  std::string_view Text(int field) const;
  void SetText(int field, std::string_view text);

  std::vector<std::byte>& bytes() { return bytes_; }
  const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  const Layout* layout_;
  std::vector<std::byte> bytes_;
};

}  // namespace qwk::store
