/*
 * Adapts both filtering scans to the settings. Each acceptRecord override first applies its base
 * class's record test and then passesFilters on the record's fields. Each reportProgress override
 * forwards to the front end's hook, tagged with the scan's file kind.
 */
#include "core/record_filters.h"

ScanProgressHook scanProgressHook = nullptr;

void MyVRXGBToGB::reportProgress(ProgressPhase phase, const char* path, int32_t filesDone,
                                 int32_t filesChosen) {
  if (scanProgressHook != nullptr) scanProgressHook(DatabaseFile, phase, path, filesDone, filesChosen);
}

bool MyVRXGBToGB::acceptRecord(FlowCursor& cursor) {
  if (!VRXGBBaseQuery::acceptRecord(cursor)) return false;
  const iptraffic_raw& r = *cursor.get();
  return passesFilters(r.t_class, r.account_id, r.slink_id, r.srcaddr, r.dstaddr, r.srcport,
                       r.dstport, r.prot);
}

void MyVRXRawToGB::reportProgress(ProgressPhase phase, const char* path, int32_t filesDone,
                                  int32_t filesChosen) {
  if (scanProgressHook != nullptr) scanProgressHook(RawFile, phase, path, filesDone, filesChosen);
}

// The unsigned 16-bit ports and 8-bit protocol widen to int32_t without sign when passed here.
bool MyVRXRawToGB::acceptRecord(const iptraffic_raw_vrx& r) {
  if (!VRXRawBaseQuery::acceptRecord(r)) return false;
  return passesFilters(r.t_class, r.account_id, r.slink_id, r.srcaddr, r.dstaddr, r.srcport,
                       r.dstport, r.prot);
}
