// The flow record: one traffic flow as the billing system accounts it. Every
// database the program reads or writes holds one table of these, named
// "iptraffic_raw", with the fields below as its columns in this order.
#ifndef OSTREL_CORE_IPTRAFFIC_RAW_H
#define OSTREL_CORE_IPTRAFFIC_RAW_H

#include <cstdint>

#include "gigabase.h"

// 23 signed 32-bit fields, back to back, nothing else (92 bytes). Addresses
// hold the IPv4 bit pattern with the first octet in bits 31-24; `dOctets` is
// a byte count and is shown as unsigned.
struct iptraffic_raw {
  int32_t slink_id;
  int32_t srcaddr;
  int32_t dstaddr;
  int32_t nexthop;
  int32_t input;
  int32_t output;
  int32_t dPkts;
  int32_t dOctets;
  int32_t First;
  int32_t Last;
  int32_t srcport;
  int32_t dstport;
  int32_t pad;
  int32_t tcp_flags;
  int32_t prot;
  int32_t tos;
  int32_t src_as;
  int32_t dst_as;
  int32_t src_mask;
  int32_t dst_mask;
  int32_t t_class;
  int32_t account_id;
  int32_t timestamp;  // Unix seconds

  // The table description: 23 four-byte integer columns named as the
  // fields, no index. `dbDescriptor` is detached: every database opened
  // takes its own copy of it (lookupTable gives that copy).
  TYPE_DESCRIPTOR(iptraffic_raw,
                  (FIELD(slink_id), FIELD(srcaddr), FIELD(dstaddr), FIELD(nexthop), FIELD(input),
                   FIELD(output), FIELD(dPkts), FIELD(dOctets), FIELD(First), FIELD(Last),
                   FIELD(srcport), FIELD(dstport), FIELD(pad), FIELD(tcp_flags), FIELD(prot),
                   FIELD(tos), FIELD(src_as), FIELD(dst_as), FIELD(src_mask), FIELD(dst_mask),
                   FIELD(t_class), FIELD(account_id), FIELD(timestamp)));
};

static_assert(sizeof(iptraffic_raw) == 92, "the flow record is 23 packed 32-bit fields");

#endif
