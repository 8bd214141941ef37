// The IP protocols that the program knows by name: the protocol option
// accepts these numbers and names, and reports show these names.
#ifndef OSTREL_CORE_PROTOCOL_NAMES_H
#define OSTREL_CORE_PROTOCOL_NAMES_H

#include <cstddef>
#include <cstdint>

struct ProtocolNameRow {
  int32_t number;
  const char* name;  // upper case, at most 4 characters
};

// Nine known protocols in fixed order, closed by the row {-1, nullptr}.
extern const ProtocolNameRow protocolNames[10];

// Name of protocol `number`, or "" when the table has no such row (-1
// included). The text is static.
const char* protocolName(int32_t number);
// The same, copied into the caller's buffer of `size` bytes (at least 5 for
// every name to fit), cut to fit and always terminated when `size` > 0.
void protocolName(int32_t number, char* buffer, std::size_t size);

#endif
