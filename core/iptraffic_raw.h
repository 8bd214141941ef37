// The flow record: one traffic flow as the billing system accounts it. Every
// database the program reads or writes holds one table of these, named
// "iptraffic_raw", with the fields below as its columns in this order.
#ifndef OSTREL_CORE_IPTRAFFIC_RAW_H
#define OSTREL_CORE_IPTRAFFIC_RAW_H

#include <cstdint>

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
};

static_assert(sizeof(iptraffic_raw) == 92, "the flow record is 23 packed 32-bit fields");

#endif
