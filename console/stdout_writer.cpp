#include "console/stdout_writer.h"

#include "core/settings.h"

void GBToStdout::run() {
  std::unique_ptr<OutputBuffer> buffer(new OutputBuffer(outStream));
  out_ = buffer.get();
  try {
    GBBaseQuery::run();
  } catch (...) {
    out_ = nullptr;
    throw;
  }
  out_ = nullptr;
  buffer->flush();
}

int GBToStdout::processRecord(FlowCursor& cursor) {
  // Once standard output has failed (its reader went away), the rest of the
  // records would be written into the void.
  if (isCancelRequested() || out_->failed()) return 0;
  const iptraffic_raw& r = *cursor.get();
  const int32_t fields[] = {r.timestamp, r.srcaddr, r.dstaddr, r.srcport,   r.dstport,
                            r.dPkts,     r.dOctets, r.prot,    r.tos,       r.tcp_flags,
                            r.t_class,   r.account_id, r.slink_id};
  char* p = out_->reserve(13 * 12 + 2);
  char* const start = p;
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    if (i != 0) *p++ = '\t';
    p += formatInt(fields[i], p);
  }
  *p++ = '\n';
  out_->commit(static_cast<size_t>(p - start));
  return 1;
}
