// dbQuery: the text of a selection. Supported texts: the empty text (every
// record in stored order) and "order by f1 [asc|desc], f2 [asc|desc], ..."
// (every record, sorted; ties keep the stored order). Keywords and field
// names are case-sensitive. The text is checked when a cursor selects with
// it; errors are dbException(QueryError).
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

  // One sort key of a compiled query.
  struct OrderKey {
    size_t appOffset;  // offset of the int4 field in the application record
    bool ascending;
  };
  // Compiles the text against `table`; the keys are empty for the empty
  // text. Throws dbException(QueryError) on any other text.
  std::vector<OrderKey> compile(const dbTableDescriptor& table) const;

 private:
  std::string text_;
};

#endif
