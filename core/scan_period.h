// The period of the two file scans: begin included, end excluded, -1 for an
// open bound.
#ifndef OSTREL_CORE_SCAN_PERIOD_H
#define OSTREL_CORE_SCAN_PERIOD_H

#include <cstdint>

// Stores (begin, end) in ascending order; an open bound stays open, and
// (-1, -1) keeps the stored period.
inline void storePeriod(int32_t begin, int32_t end, int32_t& periodBegin, int32_t& periodEnd) {
  if (begin != -1 && end != -1) {
    periodBegin = begin < end ? begin : end;
    periodEnd = begin < end ? end : begin;
  } else if (begin != -1) {
    periodBegin = begin;
    periodEnd = -1;
  } else if (end != -1) {
    periodBegin = -1;
    periodEnd = end;
  }
}

// True when `t` lies in the period; signed comparison.
inline bool inPeriod(int32_t t, int32_t periodBegin, int32_t periodEnd) {
  return (periodBegin == -1 || t >= periodBegin) && (periodEnd == -1 || t < periodEnd);
}

#endif
