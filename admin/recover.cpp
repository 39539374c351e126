// recover: a new database holding what a damaged one still holds whole (docs/recover.md). The
// damaged file is only read, under the shared lock, as tabstore reads it; the new one is written
// through the store's save, as a new file put in place whole.
#include "store/recover.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

#include "admin/admin.h"
#include "admin/common.h"
#include "admin/jsonl.h"
#include "store/output_file.h"
#include "store/platform.h"
#include "store/stored_db.h"

namespace {

// The recover subcommand's arguments, filled by CLI11 in setupRecover and read by recover. report
// stays empty without --report.
struct RecoverOptions {
  std::string damaged;
  std::string fresh;   // NEW
  std::string report;  // JSON lines, when given
  bool force = false;
};

// Anything at the path counts: a FIFO, an unreadable file, a link that leads nowhere.
bool exists(const std::string& path) {
  // On an error the status type is none, not not_found, so a path that cannot be examined counts
  // as existing. symlink_status does not follow links, so a dangling link counts too.
  std::error_code ignored;
  return std::filesystem::symlink_status(path, ignored).type() !=
         std::filesystem::file_type::not_found;
}

// The identity of the regular file at path, by whatever name or link; false when there is none.
bool identify(const std::string& path, platform::FileId& id) {
  platform::File file;
  platform::FileInfo info;
  // A file that exists but cannot be opened has no identity here, so it never compares equal to
  // another.
  if (platform::openForRead(path.c_str(), file, info) != platform::Fault::kNone) return false;
  id = info.id;
  return true;
}

// A JSON string (admin/jsonl.h: a byte that is not UTF-8 is kept as a lone surrogate escape).
std::string json(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

// For sentences to a person, through displayText; json is for the report.
std::string named(std::string_view name) { return "\"" + displayText(name) + "\""; }

std::string count(uint64_t n, const char* what) {
  // count(1, "row") gives "1 row"; count(0, "row") gives "0 rows".
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// One line of what recover did, on standard error.
void tell(const std::string& sentence) {
  std::cerr << "tabstore-admin: recover: " << sentence << ".\n";
}

// What was lost, for a person: one sentence.
std::string sentence(const Loss& loss) {
  // begin == end marks a loss with no bytes, told by its offset. Otherwise end is exclusive: begin
  // 100 and end 164 read "offsets 100 to 163 (64 bytes)".
  std::string s = loss.begin == loss.end ? "at the end (offset " + std::to_string(loss.end) + ")"
                                         : "offsets " + std::to_string(loss.begin) + " to " +
                                               std::to_string(loss.end - 1) + " (" +
                                               std::to_string(loss.end - loss.begin) + " bytes)";
  if (!loss.table.empty()) s += ", table " + named(loss.table);
  if (loss.tableLost) {
    s += ": the table is lost with its rows";
  } else if (loss.rowsLost && loss.countKnown && loss.rows > 0) {
    const uint64_t last = loss.firstRow + loss.rows - 1;
    s +=
        ": " +
        (loss.rows == 1 ? "row " + std::to_string(loss.firstRow)
                        : "rows " + std::to_string(loss.firstRow) + " to " + std::to_string(last)) +
        " lost" + (loss.byClaim ? ", going by the row count" : "");
  } else if (loss.rowsLost) {
    s += ": rows from " + std::to_string(loss.firstRow) + " on lost, how many unknown";
  } else {
    s += ": no whole row lost";
  }
  if (loss.tablesMayBeLost) s += "; whole tables may be lost";
  return s + " (" + displayText(loss.why) + ")";
}

// One loss per line. table is null when empty. rows_from appears only when rows were lost, and
// rows_to and rows_lost are the string "unknown" when the count is not known.
std::string jsonLine(const Loss& loss) {
  std::string s = "{\"kind\":\"loss\",\"offset\":" + std::to_string(loss.begin) +
                  ",\"end\":" + std::to_string(loss.end) +
                  ",\"table\":" + (loss.table.empty() ? "null" : json(loss.table)) +
                  ",\"table_lost\":" + (loss.tableLost ? "true" : "false");
  if (!loss.rowsLost) {
    s += ",\"rows_lost\":0";
  } else {
    s += ",\"rows_from\":" + std::to_string(loss.firstRow);
    if (loss.countKnown) {
      s += ",\"rows_to\":" + std::to_string(loss.firstRow + loss.rows - 1) +
           ",\"rows_lost\":" + std::to_string(loss.rows);
    } else {
      s += ",\"rows_to\":\"unknown\",\"rows_lost\":\"unknown\"";
    }
  }
  return s + ",\"tables_may_be_lost\":" + (loss.tablesMayBeLost ? "true" : "false") +
         ",\"reason\":" + json(loss.why) + "}\n";
}

std::string renamed(const Rename& r) {
  return (r.column ? "column " + named(r.from) + " of table " + named(r.table)
                   : "table " + named(r.from)) +
         " is named " + named(r.to) + ": its name cannot be used on a command line";
}

// The report: every loss, repair and name given anew, then the totals.
std::string reportOf(const Recovery& rec, int status) {
  // Losses, repairs and renames in that order, then one summary line last, which carries the exit
  // status recover returns.
  std::string s;
  for (const Loss& loss : rec.losses) s += jsonLine(loss);
  for (const Finding& f : rec.repairs) {
    s += "{\"kind\":\"repair\",\"offset\":" + std::to_string(f.offset) +
         ",\"reason\":" + json(f.text) + "}\n";
  }
  for (const Rename& r : rec.renames) {
    s += "{\"kind\":\"rename\",\"table\":" + json(r.table) +
         ",\"column\":" + (r.column ? "true" : "false") + ",\"from\":" + json(r.from) +
         ",\"to\":" + json(r.to) + "}\n";
  }
  s += "{\"kind\":\"summary\",\"database\":" + std::string(rec.isDatabase ? "true" : "false") +
       ",\"tables_kept\":" + std::to_string(rec.tablesKept) +
       ",\"tables_lost\":" + std::to_string(rec.tablesLost) +
       ",\"tables_may_be_lost\":" + (rec.tablesMayBeLost ? "true" : "false") +
       ",\"rows_kept\":" + std::to_string(rec.rowsKept) +
       ",\"rows_lost\":" + std::to_string(rec.rowsLost) +
       ",\"rows_lost_unknown\":" + (rec.rowsLostUnknown ? "true" : "false") +
       ",\"bytes_lost\":" + std::to_string(rec.bytesLost) +
       ",\"renamed\":" + std::to_string(rec.renameCount) +
       ",\"not_listed\":" + std::to_string(rec.omitted) + ",\"status\":" + std::to_string(status) +
       "}\n";
  return s;
}

// Writes the report to path, which must be neither the damaged file nor the new one by any name:
// it is opened without being cut, and written only once it is known to be neither.
bool writeReport(const std::string& path, const std::string& text, const platform::FileId& damaged,
                 const std::string& fresh) {
  // The damaged file is always refused. NEW is refused by identity only if it can be opened by
  // now, as after a save.
  std::vector<platform::FileId> refused{damaged};
  if (platform::FileId freshId; identify(fresh, freshId)) refused.push_back(freshId);
  OutputFile file;
  if (!file.open(path.c_str(), refused)) return false;
  file.out().putBytes(text.data(), text.size());
  return file.finish();
}

int recover(const RecoverOptions& o) {
  platform::FileId damagedId;
  platform::FileId id;
  const bool known = identify(o.damaged, damagedId);
  // Equal names are caught first. Identity then catches another name or link for the same file,
  // but only when the damaged file could itself be opened (known).
  if (o.fresh == o.damaged || (known && identify(o.fresh, id) && id == damagedId)) {
    const std::string itself = o.fresh + " is " + o.damaged + " itself";
    return fail(kUsage, itself + ": recover never writes the file it reads");
  }
  // Checked by name against both files and by identity against the damaged one. NEW may not exist
  // yet, so writeReport compares identities again after the save.
  if (!o.report.empty() && (o.report == o.damaged || o.report == o.fresh ||
                            (known && identify(o.report, id) && id == damagedId))) {
    return fail(kUsage, "--report " + o.report + " names " + o.damaged + " or " + o.fresh);
  }
  // Checked before anything is read, so without --force an existing NEW stops recover with nothing
  // read or written.
  if (!o.force && exists(o.fresh)) {
    return fail(kFileExists, o.fresh + " exists; --force replaces it");
  }

  StoredDb d;
  Recovery rec;
  // Below 0: a failure, whose code is taken from d. 0: not a database, and there is no save. Any
  // other value goes on to the save.
  const int32_t loaded = recoverDatabase(o.damaged.c_str(), d, rec);
  if (loaded < 0) return storeFailure(d.takeError(), "cannot read " + o.damaged);
  int status = 0;
  // Nothing is saved here, yet a requested report is still written, with this failure's status in
  // its summary.
  if (loaded == 0) {
    const std::string why = "no table record can be found in it";
    status = fail(kNotADatabase,
                  o.damaged + " is not a database: " + why + "; " + o.fresh + " is not written");
  } else {
    // Each loss, rename and repair is told before the save. rec.omitted counts those the lists
    // leave out.
    for (const Loss& loss : rec.losses) tell("lost " + sentence(loss));
    for (const Rename& r : rec.renames) tell(renamed(r));
    for (const Finding& f : rec.repairs) {
      tell("read past damage at offset " + std::to_string(f.offset) + ": " + displayText(f.text));
    }
    if (rec.omitted > 0) tell("... and " + std::to_string(rec.omitted) + " more");
    // save reports only through takeError. On failure recover returns before any report is
    // written.
    d.save(o.fresh.c_str());
    if (const int32_t code = d.takeError()) {
      return storeFailure(code, "cannot write " + o.fresh + " (it is as it was)");
    }
    // The names-given-anew clause is added only inside this branch, so it appears only when
    // lostSomething holds.
    status = rec.lostSomething() ? kRecoveredWithLoss : 0;
    std::string lost = "nothing";
    if (rec.lostSomething()) {
      // For example, 3 rows with more unknown, 1 table and 200 bytes read "3 rows or more, 1 table
      // and 200 bytes".
      lost = count(rec.rowsLost, "row") + (rec.rowsLostUnknown ? " or more" : "") + ", " +
             count(rec.tablesLost, "table") + (rec.tablesMayBeLost ? " or more" : "") + " and " +
             count(rec.bytesLost, "byte");
      if (rec.renameCount > 0) lost += "; " + count(rec.renameCount, "name") + " given anew";
    }
    tell(o.fresh + " holds " + count(rec.tablesKept, "table") + " and " +
         count(rec.rowsKept, "row") + "; lost " + lost);
  }
  // Written last so the summary holds the final status. A failure here turns the status into
  // kCannotWrite even when NEW is already written.
  if (!o.report.empty() && !writeReport(o.report, reportOf(rec, status), damagedId, o.fresh)) {
    return fail(kCannotWrite, "cannot write the report to " + o.report +
                                  (loaded == 1 ? " (" + o.fresh + " is written)" : ""));
  }
  return status;
}

}  // namespace

void setupRecover(CLI::App& app, int& status) {
  // The options are shared with the callback, which outlives this function. status is captured by
  // reference, so the caller's int must outlive parsing.
  auto o = std::make_shared<RecoverOptions>();
  auto* sub = app.add_subcommand(
      "recover",
      "Write NEW holding every table and row that DAMAGED still holds whole; DAMAGED is only "
      "read. Exit status 0: nothing lost, 19: something lost (see the report), 10: not a "
      "database, 73: NEW exists.");
  sub->add_option("damaged", o->damaged, "The damaged database file (only read)")->required();
  sub->add_option("new", o->fresh, "The database file to write")->required();
  sub->add_flag("-f,--force", o->force, "Replace NEW if it exists");
  sub->add_option("--report", o->report,
                  "Also write what was lost, repaired and renamed to this file, as JSON lines");
  // Runs only when recover is the subcommand parsed, storing its exit status for main.
  sub->callback([o, &status] { status = recover(*o); });
}
