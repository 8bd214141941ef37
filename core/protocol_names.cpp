/*
 * Looks IP protocol numbers up in a table that ends at the row whose name is null, giving a static
 * name or "", and copies that name into a caller's buffer, cut and terminated.
 */
#include "core/protocol_names.h"

#include <cstring>

const ProtocolNameRow protocolNames[10] = {
    {1, "ICMP"}, {2, "IGMP"}, {3, "GGP"}, {4, "IPIP"}, {6, "TCP"},
    {17, "UDP"}, {47, "GRE"}, {50, "ESP"}, {51, "AH"}, {-1, nullptr},
};

const char* protocolName(int32_t number) {
  for (const ProtocolNameRow* row = protocolNames; row->name != nullptr; ++row) {
    if (row->number == number) return row->name;
  }
  return "";
}

void protocolName(int32_t number, char* buffer, std::size_t size) {
  if (size == 0) return;
  const char* name = protocolName(number);
  std::size_t length = std::strlen(name);
  // A 4-character name in a 3-byte buffer keeps 2 characters and the terminator.
  if (length >= size) length = size - 1;
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
}
