/*
 * Turns a query text into sort keys: a small lexer splits the text into identifiers, commas and
 * single other bytes, and compile() accepts only the empty text or "order by" followed by
 * comma-separated items. Each item is an int4 field, or unsigned() of one or two fields,
 * optionally followed by asc or desc. Each field is looked up in the table descriptor, and any
 * other text raises dbException(QueryError) quoting the text. The lexer holds a reference to the
 * text, so the text must outlive it.
 */
#include "query.h"

#include <cctype>

#include "class.h"
#include "exception.h"

namespace {

struct Token {
  enum Kind { End, Ident, Comma, Other } kind;
  std::string text;
};

class Lexer {
 public:
  explicit Lexer(const std::string& text) : text_(text) {}
  // Skips whitespace, then returns an identifier, a comma, or any other single byte as Other; once
  // the text is used up it returns End on this and every later call.
  Token next() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return {Token::End, ""};
    char c = text_[pos_];
    if (isIdentStart(c)) {
      size_t start = pos_;
      while (pos_ < text_.size() && isIdentPart(text_[pos_])) ++pos_;
      return {Token::Ident, text_.substr(start, pos_ - start)};
    }
    ++pos_;
    if (c == ',') return {Token::Comma, ","};
    return {Token::Other, std::string(1, c)};
  }

 private:
  // C-locale classes: bytes 0x80..0xFF are no letters.
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
  static bool isIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  }
  static bool isIdentPart(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

  const std::string& text_;
  size_t pos_ = 0;
};

[[noreturn]] void queryError(const std::string& message, const std::string& text) {
  throw dbException(QueryError, "Query error: " + message + " in \"" + text + "\"");
}

// The offset of the int4 field `name` of `table`.
size_t intField(const dbTableDescriptor& table, const std::string& name, const std::string& text) {
  const dbFieldDescriptor* field = table.findField(name.c_str());
  if (field == nullptr) queryError("Field not found", text);
  if (field->type != dbField::tpInt4) queryError("Expressions in ORDER BY part should have scalar type", text);
  return field->appOffs;
}

}  // namespace

std::vector<dbQuery::OrderKey> dbQuery::compile(const dbTableDescriptor& table) const {
  std::vector<OrderKey> keys;
  Lexer lexer(text_);
  Token token = lexer.next();
  if (token.kind == Token::End) return keys;
  if (token.kind != Token::Ident) queryError("syntax error", text_);
  // An unknown word first gets "Field not found"; a known field name gets the note that conditions
  // are unsupported.
  if (token.text != "order") {
    if (table.findField(token.text.c_str()) == nullptr) queryError("Field not found", text_);
    queryError("conditions are not supported, only ORDER BY", text_);
  }
  token = lexer.next();
  if (token.kind != Token::Ident || token.text != "by") queryError("BY expected after ORDER", text_);
  for (;;) {
    token = lexer.next();
    const size_t first = keys.size();
    if (token.kind != Token::Ident) {
      queryError("Expressions in ORDER BY part should have scalar type", text_);
    }
    Token after = lexer.next();
    // One token is read ahead: only "unsigned" directly followed by "(" opens the form, otherwise
    // "unsigned" is looked up as a plain field name.
    if (token.text == "unsigned" && after.kind == Token::Other && after.text == "(") {
      // unsigned(field) or unsigned(high, low)
      for (;;) {
        token = lexer.next();
        if (token.kind != Token::Ident) queryError("field name expected in unsigned()", text_);
        keys.push_back({intField(table, token.text, text_), true, true});
        token = lexer.next();
        // `first` marks where this item's keys begin, so a comma after the second field, as in
        // unsigned(a, b, c), falls through to the error.
        if (token.kind == Token::Comma && keys.size() - first < 2) continue;
        if (token.kind == Token::Other && token.text == ")") break;
        queryError("unsigned() takes one field or two", text_);
      }
      // Reads the token after ")" so both branches leave the next token in `after`.
      after = lexer.next();
    } else {
      keys.push_back({intField(table, token.text, text_), true, false});
    }
    token = after;
    // The direction is set on every key of the item, so both keys of unsigned(high, low) share it;
    // without a direction the keys stay ascending.
    if (token.kind == Token::Ident && (token.text == "asc" || token.text == "desc")) {
      for (size_t k = first; k < keys.size(); ++k) keys[k].ascending = token.text == "asc";
      token = lexer.next();
    }
    if (token.kind == Token::End) break;
    if (token.kind != Token::Comma) queryError("START, ORDER BY or LIMIT expected", text_);
  }
  return keys;
}
