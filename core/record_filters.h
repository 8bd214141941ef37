// The program's two filtering scans: the period test of the scans plus the
// traffic-class test and the seven filter values of the run's settings.
#ifndef OSTREL_CORE_RECORD_FILTERS_H
#define OSTREL_CORE_RECORD_FILTERS_H

#include <cstdint>
#include <string>

#include "core/db_file_scan.h"
#include "core/input_files.h"
#include "core/raw_file_scan.h"
#include "core/settings.h"

// Progress display of the front end for both filtering scans; null shows
// nothing. Set by the front end before the scans run.
typedef void (*ScanProgressHook)(InputFileKind kind, ProgressPhase phase, const char* path,
                                 int32_t filesDone, int32_t filesChosen);
extern ScanProgressHook scanProgressHook;

// The class and filter-value tests (everything but the period) on a record's
// fields, narrower raw fields already widened without sign.
inline bool passesFilters(int32_t tClass, int32_t account, int32_t serviceLink, int32_t src,
                          int32_t dst, int32_t srcPort, int32_t dstPort, int32_t protocol) {
  const Settings& s = settings;
  switch (s.classFilter) {
    case ClassIncoming:
      if (!s.incomingClasses.contains(tClass)) return false;
      break;
    case ClassOutgoing:
      if (!s.outgoingClasses.contains(tClass)) return false;
      break;
    case ClassPaid:
      if (!s.paidClasses.contains(tClass)) return false;
      break;
    default:
      break;
  }
  return (s.filterAccount.unset || s.filterAccount.value == account) &&
         (s.filterServiceLink.unset || s.filterServiceLink.value == serviceLink) &&
         (s.filterSrcAddr.unset || s.filterSrcAddr.value == src) &&
         (s.filterDstAddr.unset || s.filterDstAddr.value == dst) &&
         (s.filterSrcPort.unset || s.filterSrcPort.value == srcPort) &&
         (s.filterDstPort.unset || s.filterDstPort.value == dstPort) &&
         (s.filterProtocol.unset || s.filterProtocol.value == protocol);
}

class MyVRXGBToGB : public VRXGBToGB {
 public:
  MyVRXGBToGB(const std::string& dir, const std::string& output) : VRXGBToGB(dir, output) {}
  void reportProgress(ProgressPhase phase, const char* path, int32_t filesDone,
                      int32_t filesChosen) override;
  bool acceptRecord(FlowCursor& cursor) override;
};

class MyVRXRawToGB : public VRXRawToGB {
 public:
  MyVRXRawToGB(const std::string& dir, const std::string& output) : VRXRawToGB(dir, output) {}
  void reportProgress(ProgressPhase phase, const char* path, int32_t filesDone,
                      int32_t filesChosen) override;
  bool acceptRecord(const iptraffic_raw_vrx& record) override;
};

#endif
