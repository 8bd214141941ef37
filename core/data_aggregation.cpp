/*
 * Folds each run of records with equal keys into one group record and writes it to the output
 * database. run() orders the input by the key, so records with equal keys arrive next to each
 * other. processRecord() starts, extends or flushes a group through the virtual hooks, which share
 * groupRecord and firstRecord. MyDataAggregator keys on time label and address pair, plus account
 * when byAccount_ holds, and sums bytes in 64 bits split over two 32-bit fields.
 */
#include "core/data_aggregation.h"

#include "core/settings.h"
#include "core/working_db.h"

void GBToGBDataAggregator::run() {
  resetGroup();
  firstRecord = true;
  GBToGB::run();
  // firstRecord still true means no record came, so there is no group to write. Otherwise the
  // group in hand is unwritten, because processRecord() flushes only on a key change.
  if (!firstRecord) flushGroup();
}

int GBToGBDataAggregator::processRecord(FlowCursor& cursor) {
  // 0 stops the base read loop; run() still flushes the group in hand.
  if (isCancelRequested()) return 0;
  if (firstRecord) {
    startGroup(cursor);
    firstRecord = false;
  } else if (isSameGroup(cursor)) {
    addToGroup(cursor);
  } else {
    flushGroup();
    startGroup(cursor);
  }
  return 1;
}

void GBToGBDataAggregator::resetGroup() { groupRecord = iptraffic_raw{}; }

void MyDataAggregator::run() {
  byAccount_ = settings.filterAccount.unset != 0;
  // isSameGroup() sees a whole run only when equal keys are adjacent; the account column joins the
  // order only when it joins the key.
  setCondition(byAccount_ ? "order by timestamp,account_id,srcaddr,dstaddr asc"
                          : "order by timestamp,srcaddr,dstaddr asc");
  // A group needs its key and the byte counts: a sort through temporary
  // files writes only these.
  fieldsRead = {"timestamp", "srcaddr", "dstaddr", "dOctets"};
  if (byAccount_) fieldsRead.push_back("account_id");
  GBToGBDataAggregator::run();
}

void MyDataAggregator::startGroup(FlowCursor& cursor) {
  const iptraffic_raw& r = *cursor.get();
  // Cleared first, so every field outside the key and the sum is 0 in the written record.
  groupRecord = iptraffic_raw{};
  groupRecord.timestamp = r.timestamp;
  groupRecord.srcaddr = r.srcaddr;
  groupRecord.dstaddr = r.dstaddr;
  if (byAccount_) groupRecord.account_id = r.account_id;
  groupBytes_ = static_cast<uint32_t>(r.dOctets);
}

bool MyDataAggregator::isSameGroup(FlowCursor& cursor) {
  const iptraffic_raw& r = *cursor.get();
  return r.timestamp == groupRecord.timestamp && r.srcaddr == groupRecord.srcaddr &&
         r.dstaddr == groupRecord.dstaddr && (!byAccount_ || r.account_id == groupRecord.account_id);
}

void MyDataAggregator::addToGroup(FlowCursor& cursor) {
  // Summed in 64 bits: two records of 3,000,000,000 bytes give 6,000,000,000, which is beyond 32
  // bits.
  groupBytes_ += static_cast<uint32_t>(cursor.get()->dOctets);
}

void MyDataAggregator::flushGroup() {
  // 6,000,000,000 is 0x165A0BC00, so dOctets gets 0x65A0BC00 and pad gets 1; groupVolume() joins
  // them back.
  groupRecord.dOctets = static_cast<int32_t>(static_cast<uint32_t>(groupBytes_));
  groupRecord.pad = static_cast<int32_t>(static_cast<uint32_t>(groupBytes_ >> 32));
  insertAndCount(*outputDb, groupRecord, insertCount);
}
