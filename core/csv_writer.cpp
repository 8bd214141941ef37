/*
 * Writes a traffic report as semicolon-separated lines: period lines, an empty row, a header, one
 * line per record, an empty row and a total line. GBToCSV::run writes the head into an
 * OutputBuffer, then publishes the buffer, a CsvRowFormat and, when row workers are configured, a
 * ParallelRows through out_, lines_ and rows_ before GBBaseQuery::run feeds records to
 * processRecord. processRecord either hands each record to the workers, each with its own
 * CsvRowFormat, or formats it straight into the buffer, and adds its volume to total either way.
 * The three pointers are cleared before run goes on, also when an exception passes through.
 */
#include "core/csv_writer.h"

#include <memory>

#include "core/data_aggregation.h"
#include "core/parallel_rows.h"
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
  // Raw: time, source, destination, protocol, two ports, volume, class; aggregated: time, source,
  // destination, volume; any other type: source, destination, volume.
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

// Label and time fill two fields, and the semicolons after them pad the line to the header's
// width: raw without account column gives 1 + 6 = 7 semicolons, 8 fields.
void putPeriodLine(OutputBuffer& out, const char* label, int32_t time, int columns,
                   bool accountColumn, LocalTimeFormatter& formatter) {
  char text[32];
  out.put(label);
  out.put(';');
  putQuoted(out, text, formatter.format(time, text));
  putSemicolons(out, columns - 2 + (accountColumn ? 1 : 0));
  out.put(kLineEnd);
}

// An empty row is only the separators of a full-width row, columns - 1, plus one for the account
// column.
void putEmptyRow(OutputBuffer& out, int columns, bool accountColumn) {
  putSemicolons(out, columns - 1 + (accountColumn ? 1 : 0));
  out.put(kLineEnd);
}

// Group records carry sums beyond 32 bits; a raw record's count is unsigned.
uint64_t rowVolume(const iptraffic_raw& r, int reportType) {
  return reportType == ReportRaw ? static_cast<uint32_t>(r.dOctets) : groupVolume(r);
}

}  // namespace

// The rows of the report, for the calling thread and for the workers alike.
class CsvRowFormat : public RowFormat {
 public:
  // Room reserved for one line, by processRecord directly and by ParallelRows for each record.
  static constexpr size_t kMaxLineLength = 256;

  // Type, unit and account column are read from settings once here; every copy the worker factory
  // makes reads them the same way, so all rows match while settings stay unchanged.
  CsvRowFormat()
      : type_(settings.reportType),
        unit_(settings.trafficUnit),
        accountColumn_(settings.filterAccount.unset != 0) {}

  // Writes the line of `r` at `p` (room for kMaxLineLength bytes); returns
  // its length.
  size_t line(const iptraffic_raw& r, char* p) {
    char* const start = p;
    // Only the raw and aggregated layouts begin with a time column.
    if (type_ == ReportRaw || type_ == ReportAggregated) {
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
    const uint64_t bytes = rowVolume(r, type_);
    if (type_ == ReportRaw) {
      *p++ = '"';
      const char* name = protocolName(r.prot);
      // An empty name means the protocol number has no name, so the number itself is written.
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
      p += formatVolume(bytes, unit_, p);
      *p++ = ';';
      p += formatInt(r.t_class, p);
    } else {
      p += formatVolume(bytes, unit_, p);
    }
    // Matches the header's account column, which always comes last.
    if (accountColumn_) {
      *p++ = ';';
      p += formatInt(r.account_id, p);
    }
    *p++ = '\r';
    *p++ = '\n';
    return static_cast<size_t>(p - start);
  }

  // Lines are packed back to back, each taking at most kMaxLineLength bytes of `text`.
  size_t formatBlock(const iptraffic_raw* records, size_t count, char* text) override {
    char* p = text;
    for (size_t i = 0; i < count; ++i) p += line(records[i], p);
    return static_cast<size_t>(p - text);
  }

 private:
  const int type_;
  const TrafficUnit unit_;
  const bool accountColumn_;
  LocalTimeFormatter timeText_;
};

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
  // kAccountColumn carries its own leading semicolon.
  if (accountColumn) out.put(kAccountColumn);
  out.put(kLineEnd);

  // Reset so each run totals only its own records.
  total = 0;
  CsvRowFormat lines;
  lines_ = &lines;
  // Made after the buffer, so that its workers are joined before the buffer goes.
  std::unique_ptr<ParallelRows> rows;
  // With zero workers rows stays null, and processRecord formats each line directly into the
  // buffer.
  const unsigned workers = rowWorkerCount();
  if (workers > 0) {
    rows.reset(new ParallelRows(out, CsvRowFormat::kMaxLineLength, parallelRowsTuning.blockRecords,
                                workers,
                                [] { return std::unique_ptr<RowFormat>(new CsvRowFormat()); }));
  }
  rows_ = rows.get();
  try {
    GBBaseQuery::run();
    // Called only after the query has fed every record, and before the footer is put.
    if (rows) rows->finish();
  } catch (...) {
    // Cleared before rethrowing so that no pointer to this call's locals remains in the object.
    out_ = nullptr;
    lines_ = nullptr;
    rows_ = nullptr;
    throw;
  }
  out_ = nullptr;
  lines_ = nullptr;
  rows_ = nullptr;

  putEmptyRow(out, columns, accountColumn);
  char volume[32];
  size_t volumeLength = formatVolume(total, settings.trafficUnit, volume);
  out.put(kTotal);
  // The volume lands under the volume column: raw has six fields before it, aggregated three, the
  // others two.
  putSemicolons(out, type == ReportRaw ? 6 : type == ReportAggregated ? 3 : 2);
  out.put(volume, volumeLength);
  // In the raw layout the class column follows the volume, so one more separator completes the
  // row.
  if (type == ReportRaw) out.put(';');
  if (accountColumn) out.put(';');
  out.put(kLineEnd);
  // The write outcome of the whole report is taken from the final flush.
  writeFailed_ = !out.flush();
}

int GBToCSV::processRecord(FlowCursor& cursor) {
  // A cancel request returns 0 before the record is read or counted.
  if (isCancelRequested()) return 0;
  const iptraffic_raw& r = *cursor.get();
  // With workers the record is queued for them; otherwise its line is written into reserved space
  // and committed at its actual length.
  if (rows_ != nullptr) {
    rows_->add(r);
  } else {
    char* p = out_->reserve(CsvRowFormat::kMaxLineLength);
    out_->commit(lines_->line(r, p));
  }
  // Summed on this thread in both cases, by the same rule as the row's volume column.
  total += rowVolume(r, settings.reportType);
  return 1;
}
