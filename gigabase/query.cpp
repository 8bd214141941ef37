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

}  // namespace

std::vector<dbQuery::OrderKey> dbQuery::compile(const dbTableDescriptor& table) const {
  std::vector<OrderKey> keys;
  Lexer lexer(text_);
  Token token = lexer.next();
  if (token.kind == Token::End) return keys;
  if (token.kind != Token::Ident) queryError("syntax error", text_);
  if (token.text != "order") {
    if (table.findField(token.text.c_str()) == nullptr) queryError("Field not found", text_);
    queryError("conditions are not supported, only ORDER BY", text_);
  }
  token = lexer.next();
  if (token.kind != Token::Ident || token.text != "by") queryError("BY expected after ORDER", text_);
  for (;;) {
    token = lexer.next();
    if (token.kind != Token::Ident) {
      queryError("Expressions in ORDER BY part should have scalar type", text_);
    }
    const dbFieldDescriptor* field = table.findField(token.text.c_str());
    if (field == nullptr) queryError("Field not found", text_);
    if (field->type != dbField::tpInt4) {
      queryError("Expressions in ORDER BY part should have scalar type", text_);
    }
    OrderKey key{field->appOffs, true};
    token = lexer.next();
    if (token.kind == Token::Ident && (token.text == "asc" || token.text == "desc")) {
      key.ascending = token.text == "asc";
      token = lexer.next();
    }
    keys.push_back(key);
    if (token.kind == Token::End) break;
    if (token.kind != Token::Comma) queryError("START, ORDER BY or LIMIT expected", text_);
  }
  return keys;
}
