// Data aggregation: folds runs of records with equal keys (read in key
// order) into one group record each, summing the byte counts.
#ifndef OSTREL_CORE_DATA_AGGREGATION_H
#define OSTREL_CORE_DATA_AGGREGATION_H

#include <cstdint>
#include <string>

#include "core/gb_query.h"

// The group state machine; the grouping itself is left to the subclass.
class GBToGBDataAggregator : public GBToGB {
 public:
  GBToGBDataAggregator() = default;
  GBToGBDataAggregator(const std::string& input, const std::string& output)
      : GBToGB(input, output) {}

  // Copies with the current condition, then writes the group still in hand.
  // That last group is committed when the output is closed.
  void run() override;
  // Starts, extends or finishes a group; 0 once cancel is requested.
  int processRecord(FlowCursor& cursor) override;

  virtual void resetGroup();  // all fields of groupRecord to 0
  virtual void flushGroup() {}
  virtual void startGroup(FlowCursor&) {}
  virtual bool isSameGroup(FlowCursor&) { return false; }
  virtual void addToGroup(FlowCursor&) {}

  iptraffic_raw groupRecord{};
  bool firstRecord = true;
};

// Groups by time label and address pair, and by account when no account
// filter is given. A group record holds the key fields and the byte sum;
// every other field is 0. The sum is exact: its low 32 bits are in
// `dOctets` and its high 32 bits in `pad` (see groupVolume()).
class MyDataAggregator : public GBToGBDataAggregator {
 public:
  using GBToGBDataAggregator::GBToGBDataAggregator;

  void run() override;  // reads in key order
  void flushGroup() override;
  void startGroup(FlowCursor& cursor) override;
  bool isSameGroup(FlowCursor& cursor) override;
  void addToGroup(FlowCursor& cursor) override;

 private:
  uint64_t groupBytes_ = 0;
  bool byAccount_ = true;
};

// The byte count of a group record written by MyDataAggregator.
inline uint64_t groupVolume(const iptraffic_raw& group) {
  return static_cast<uint64_t>(static_cast<uint32_t>(group.pad)) << 32 |
         static_cast<uint32_t>(group.dOctets);
}

#endif
