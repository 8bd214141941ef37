// The console's writer of the collected records to standard output (-stdout):
// one line of 13 tab-separated signed numbers per record, ended by a line
// feed, no header.
#ifndef OSTREL_CONSOLE_STDOUT_WRITER_H
#define OSTREL_CONSOLE_STDOUT_WRITER_H

#include <memory>
#include <string>

#include "core/gb_query.h"
#include "core/text_output.h"

class GBToStdout : public GBBaseQuery {
 public:
  explicit GBToStdout(const std::string& path) : GBBaseQuery(path) {}

  // Reads the database and writes its lines to `outStream`.
  void run() override;
  // Writes timestamp, srcaddr, dstaddr, srcport, dstport, dPkts, dOctets,
  // prot, tos, tcp_flags, t_class, account_id, slink_id; false without
  // writing once cancel is requested or writing has failed.
  int processRecord(FlowCursor& cursor) override;

 private:
  OutputBuffer* out_ = nullptr;
};

#endif
