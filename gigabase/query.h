// dbQuery: the text of a selection. Supported texts: the empty text (every
// record in stored order) and "order by k1 [asc|desc], k2 [asc|desc], ..."
// (every record, sorted; ties keep the stored order). Keywords and field
// names are case-sensitive. The text is checked when a cursor selects with
// it; errors are dbException(QueryError).
//
// A key is an int4 field, compared as a signed value, or (an extension of
// this library) "unsigned(f)": the field read as an unsigned 32-bit value,
// or "unsigned(high, low)": the unsigned 64-bit value high * 2^32 + low made
// of two int4 fields, both read as unsigned. For example a byte count kept
// in two fields: "order by timestamp asc, unsigned(pad, dOctets) desc".
#ifndef OSTREL_GIGABASE_QUERY_H
#define OSTREL_GIGABASE_QUERY_H

#include <string>
#include <vector>

class dbTableDescriptor;

class dbQuery {
 public:
  dbQuery() = default;
  explicit dbQuery(const char* text) : text_(text != nullptr ? text : "") {}
  dbQuery& operator=(const char* text) {
    text_ = text != nullptr ? text : "";
    return *this;
  }
  void reset() { text_.clear(); }
  const std::string& getText() const { return text_; }

  // One sort key of a compiled query: an int4 field. "unsigned(high, low)"
  // compiles to two keys, high then low, in the same direction.
  struct OrderKey {
    size_t appOffset;  // offset of the int4 field in the application record
    bool ascending;
    bool isUnsigned;  // compared as an unsigned 32-bit value
  };
  // Compiles the text against `table`; the keys are empty for the empty
  // text. Throws dbException(QueryError) on any other text.
  std::vector<OrderKey> compile(const dbTableDescriptor& table) const;

 private:
  std::string text_;
};

#endif
