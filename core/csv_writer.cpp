#include "core/csv_writer.h"

#include <memory>

#include "core/data_aggregation.h"
#include "core/protocol_names.h"
#include "core/settings.h"

namespace {

// The report's texts, in code page 1251.
const char kBegin[] = "\"\xcd\xe0\xf7\xe0\xeb\xee \xef\xe5\xf0\xe8\xee\xe4\xe0\"";  // Начало периода
const char kEnd[] = "\"\xca\xee\xed\xe5\xf6 \xef\xe5\xf0\xe8\xee\xe4\xe0\"";          // Конец периода
const char kTotal[] = "\"\xc2\xf1\xe5\xe3\xee\"";                                      // Всего
const char kAccountColumn[] = ";\"\xcb\xe8\xf6\xe5\xe2\xee\xe9 \xf1\xf7\xe5\xf2\"";    // Лицевой счет
// Время, Источник, Получатель, Протокол, Порт источника, Порт получателя,
// Обьем трафика, Класс трафика.
const char kTime[] = "\"\xc2\xf0\xe5\xec\xff\"";
const char kSource[] = "\"\xc8\xf1\xf2\xee\xf7\xed\xe8\xea\"";
const char kDestination[] = "\"\xcf\xee\xeb\xf3\xf7\xe0\xf2\xe5\xeb\xfc\"";
const char kProtocol[] = "\"\xcf\xf0\xee\xf2\xee\xea\xee\xeb\"";
const char kSourcePort[] = "\"\xcf\xee\xf0\xf2 \xe8\xf1\xf2\xee\xf7\xed\xe8\xea\xe0\"";
const char kDestinationPort[] = "\"\xcf\xee\xf0\xf2 \xef\xee\xeb\xf3\xf7\xe0\xf2\xe5\xeb\xff\"";
const char kVolume[] = "\"\xce\xe1\xfc\xe5\xec \xf2\xf0\xe0\xf4\xe8\xea\xe0\"";
const char kClass[] = "\"\xca\xeb\xe0\xf1\xf1 \xf2\xf0\xe0\xf4\xe8\xea\xe0\"";

const char kLineEnd[] = "\r\n";

// Number of columns of the layout, account column not counted.
int columnCount(int reportType) {
  switch (reportType) {
    case ReportRaw:
      return 8;
    case ReportAggregated:
      return 4;
    default:
      return 3;
  }
}

void putSemicolons(OutputBuffer& out, int count) {
  for (int i = 0; i < count; ++i) out.put(';');
}

void putQuoted(OutputBuffer& out, const char* text, size_t length) {
  out.put('"');
  out.put(text, length);
  out.put('"');
}

void putPeriodLine(OutputBuffer& out, const char* label, int32_t time, int columns,
                   bool accountColumn, LocalTimeFormatter& formatter) {
  char text[32];
  out.put(label);
  out.put(';');
  putQuoted(out, text, formatter.format(time, text));
  putSemicolons(out, columns - 2 + (accountColumn ? 1 : 0));
  out.put(kLineEnd);
}

void putEmptyRow(OutputBuffer& out, int columns, bool accountColumn) {
  putSemicolons(out, columns - 1 + (accountColumn ? 1 : 0));
  out.put(kLineEnd);
}

}  // namespace

void GBToCSV::run() {
  std::unique_ptr<OutputBuffer> buffer(new OutputBuffer(outStream));
  OutputBuffer& out = *buffer;
  out_ = &out;
  const int type = settings.reportType;
  const int columns = columnCount(type);
  const bool accountColumn = settings.filterAccount.unset != 0;

  if (settings.beginTime.given()) {
    putPeriodLine(out, kBegin, settings.beginTime.value, columns, accountColumn, timeText_);
  }
  if (settings.endTime.given()) {
    putPeriodLine(out, kEnd, settings.endTime.value, columns, accountColumn, timeText_);
  }
  putEmptyRow(out, columns, accountColumn);
  if (type == ReportRaw) {
    for (const char* name : {kTime, kSource, kDestination, kProtocol, kSourcePort,
                             kDestinationPort, kVolume}) {
      out.put(name);
      out.put(';');
    }
    out.put(kClass);
  } else {
    if (type == ReportAggregated) {
      out.put(kTime);
      out.put(';');
    }
    out.put(kSource);
    out.put(';');
    out.put(kDestination);
    out.put(';');
    out.put(kVolume);
  }
  if (accountColumn) out.put(kAccountColumn);
  out.put(kLineEnd);

  total = 0;
  try {
    GBBaseQuery::run();
  } catch (...) {
    out_ = nullptr;
    throw;
  }
  out_ = nullptr;

  putEmptyRow(out, columns, accountColumn);
  char volume[32];
  size_t volumeLength = formatVolume(total, settings.trafficUnit, volume);
  out.put(kTotal);
  putSemicolons(out, type == ReportRaw ? 6 : type == ReportAggregated ? 3 : 2);
  out.put(volume, volumeLength);
  if (type == ReportRaw) out.put(';');
  if (accountColumn) out.put(';');
  out.put(kLineEnd);
  writeFailed_ = !out.flush();
}

int GBToCSV::processRecord(FlowCursor& cursor) {
  if (isCancelRequested()) return 0;
  const iptraffic_raw& r = *cursor.get();
  OutputBuffer& out = *out_;
  const int type = settings.reportType;
  // Group records carry sums beyond 32 bits; a raw record's count is unsigned.
  const uint64_t bytes =
      type == ReportRaw ? static_cast<uint32_t>(r.dOctets) : groupVolume(r);

  char* p = out.reserve(256);
  char* const start = p;
  if (type == ReportRaw || type == ReportAggregated) {
    *p++ = '"';
    p += timeText_.format(r.timestamp, p);
    *p++ = '"';
    *p++ = ';';
  }
  *p++ = '"';
  p += formatIpAddress(r.srcaddr, p);
  *p++ = '"';
  *p++ = ';';
  *p++ = '"';
  p += formatIpAddress(r.dstaddr, p);
  *p++ = '"';
  *p++ = ';';
  if (type == ReportRaw) {
    *p++ = '"';
    const char* name = protocolName(r.prot);
    if (*name != '\0') {
      while (*name != '\0') *p++ = *name++;
    } else {
      p += formatInt(r.prot, p);
    }
    *p++ = '"';
    *p++ = ';';
    p += formatInt(r.srcport, p);
    *p++ = ';';
    p += formatInt(r.dstport, p);
    *p++ = ';';
    p += formatVolume(bytes, settings.trafficUnit, p);
    *p++ = ';';
    p += formatInt(r.t_class, p);
  } else {
    p += formatVolume(bytes, settings.trafficUnit, p);
  }
  if (settings.filterAccount.unset) {
    *p++ = ';';
    p += formatInt(r.account_id, p);
  }
  *p++ = '\r';
  *p++ = '\n';
  out.commit(static_cast<size_t>(p - start));
  total += bytes;
  return 1;
}
