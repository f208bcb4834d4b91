// The message file rebuild: the message text file is moved aside to its .FIB
// name and written anew with the bodies of the kept messages back to back, in
// the order of (conference, message number). Deleted headers go with their
// bodies, kept headers point at their new bodies and get the status letter of
// their expiry value, the conferences are recounted, and cross-references
// whose message is gone are removed. Nothing is rolled back.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_error.h"
#include "files/schema.h"
#include "filmaint/job_steps.h"
#include "filmaint/maintenance.h"

namespace qwk::filmaint {

namespace {

using files::kConferenceHandle;
using files::kCrossRefHandle;
using files::kHeaderHandle;

// Bodies move through one buffer of this size, whatever their length.
constexpr std::size_t kPieceBytes = 5120;

// A number as the progress lines show it: a blank or a minus sign, the
// digits, one trailing blank.
std::string ProgressNumber(std::int32_t value) {
  const std::int64_t wide = value;
  return (wide < 0 ? "-" : " ") + std::to_string(wide < 0 ? -wide : wide) + " ";
}

class MessageFileRebuild {
 public:
  explicit MessageFileRebuild(files::JobContext& job)
      : job_(job),
        store_(job.store),
        header_(job.buffers.header),
        conference_(job.buffers.conference),
        cross_reference_(job.buffers.cross_reference),
        reached_(65536, false) {}

  void Run() {
    const std::string database = files::DatabaseFile(job_.config, ".HDR");
    const std::string text = files::TextFile(job_.config, ".FIL");
    const std::string previous_text = files::TextFile(job_.config, ".FIB");
    const std::string deletions = files::DatabaseFile(job_.config, ".DEL");

    files::ShowProgressNotice(job_, "   Re-Building Message File ....");

    // The three tables are opened and their indexes set before the text file
    // is moved aside: a database the job cannot work on (an empty "ConfHdr",
    // a missing index) ends it with the text file still in place, so that
    // running it again cannot put an empty text file over the only copy.
    store_.Close({kConferenceHandle, kHeaderHandle, kCrossRefHandle});
    store_.Open(kHeaderHandle, database, "MainHdr", files::HeaderLayout());
    store_.SetIndex(kHeaderHandle, "MessIndex");
    store_.Open(kConferenceHandle, database, "ConfHdr", files::ConferenceLayout());
    store_.SetIndex(kConferenceHandle, "ConfIndex");
    store_.Retrieve(kConferenceHandle, conference_);
    store_.Open(kCrossRefHandle, database, "AltHdr", files::CrossRefLayout());
    store_.SetIndex(kCrossRefHandle, "MessIndex");

    MoveAside(job_.dos, text, previous_text);
    if (job_.dos.FileExists(deletions)) job_.dos.Delete(deletions);

    source_ = job_.dos.OpenByteFile(previous_text);
    destination_ = job_.dos.OpenByteFile(text);
    source_length_ = source_->Length();
    store_.SeekGreaterOrEqual(kHeaderHandle, {0, 0});
    write_position_ = destination_->Length();

    conference_number_ = conference_.Int(files::conf::CONFNO);
    conference_current_ = true;
    ZeroCountersOnce();

    HeaderPass();
    CrossReferencePass();

    // The new bodies are on disk before the headers that point at them are
    // committed.
    destination_->Sync();
    store_.Close({kConferenceHandle, kHeaderHandle});
    source_.reset();
    destination_.reset();
    store_.Close({kCrossRefHandle});
  }

 private:
  void HeaderPass() {
    using namespace files::hdr;
    while (!store_.AtEnd(kHeaderHandle)) {
      store_.Retrieve(kHeaderHandle, header_);
      if (header_.Int(RECTYPE) == 2) {
        store_.MoveNext(kHeaderHandle);
        continue;
      }
      const char status = header_.Text(STATUS)[0];
      const std::int32_t expiry = header_.Int(EXPDATE);
      if (status == 'D' || status == 'C' || expiry == -1) {
        store_.Delete(kHeaderHandle);  // the next header becomes current
        ShowProgress("Deleted");
        continue;
      }

      if (header_.Int(CNUM) != conference_number_) MoveToConference(header_.Int(CNUM));
      if (expiry == 0) {
        Count(files::conf::ARCHIVED);
        header_.SetText(STATUS, "O");
      } else if (expiry > 366) {
        header_.SetText(STATUS, "O");
      } else if (expiry == 1) {
        Count(files::conf::NEW);
        header_.SetText(STATUS, "N");
      }
      Count(files::conf::TOTALMSGS);

      const std::int64_t body_offset = static_cast<std::int64_t>(header_.Int(MPTR)) - 1;
      const std::int64_t body_length = ReadableLength(header_.Int(MPTR), header_.Int(MLEN));
      // MPTR and MLEN are 32-bit: a text file past that cannot be addressed.
      if (write_position_ + body_length >= std::numeric_limits<std::int32_t>::max()) {
        throw dos::DosError("Message text file too large", destination_->dos_path());
      }
      header_.SetInt(MPTR, static_cast<std::int32_t>(write_position_ + 1));
      header_.SetInt(MLEN, static_cast<std::int32_t>(body_length));
      store_.Update(kHeaderHandle, header_);
      CopyBody(body_offset, body_length);

      ShowProgress("Message");
      store_.MoveNext(kHeaderHandle);
    }
    if (conference_current_) store_.Update(kConferenceHandle, conference_);
  }

  void CrossReferencePass() {
    using namespace files::xref;
    store_.SetIndex(kCrossRefHandle, "MessIndex");
    // Cross-references come in the order of their message, so the answer for
    // one message serves every further conference that lists it.
    bool looked_up = false;
    std::int32_t looked_up_conference = 0, looked_up_message = 0;
    bool header_exists = false;
    while (!store_.AtEnd(kCrossRefHandle)) {
      store_.Retrieve(kCrossRefHandle, cross_reference_);
      if (cross_reference_.Int(CONFNO) != conference_number_) {
        MoveToConference(cross_reference_.Int(CONFNO));
      }
      // A cross-reference into a conference that does not exist is kept and
      // counted nowhere.
      if (conference_current_) {
        const std::int32_t conference = cross_reference_.Int(CNUM);
        const std::int32_t message = cross_reference_.Int(MNUM);
        if (!looked_up || conference != looked_up_conference || message != looked_up_message) {
          store_.SeekEqual(kHeaderHandle, {conference, message});
          header_exists = !store_.AtEnd(kHeaderHandle);
          looked_up = true;
          looked_up_conference = conference;
          looked_up_message = message;
        }
        if (!header_exists) {
          store_.Delete(kCrossRefHandle);  // the next one becomes current
          continue;
        }
        Count(files::conf::TOTALMSGS);
      }
      store_.MoveNext(kCrossRefHandle);
    }
    if (conference_current_) store_.Update(kConferenceHandle, conference_);
  }

  // Writes the counted conference back and makes `number` the one counted.
  // A conference that does not exist leaves nothing current, so what is
  // counted for it goes nowhere and no other record is written over.
  void MoveToConference(std::int32_t number) {
    if (conference_current_) store_.Update(kConferenceHandle, conference_);
    conference_number_ = number;
    store_.SeekEqual(kConferenceHandle, {number});
    conference_current_ = !store_.AtEnd(kConferenceHandle);
    if (!conference_current_) return;
    store_.Retrieve(kConferenceHandle, conference_);
    ZeroCountersOnce();
  }

  // Each conference starts from zero the first time either pass reaches it,
  // and keeps what it has when a pass comes back to it.
  void ZeroCountersOnce() {
    const auto slot = static_cast<std::uint16_t>(conference_number_);
    if (reached_[slot]) return;
    reached_[slot] = true;
    using namespace files::conf;
    for (int field : {NEW, TOTALMSGS, ARCHIVED, DELETED}) conference_.SetInt(field, 0);
  }

  void Count(int field) {
    if (conference_current_) CountOne(conference_, field);
  }

  // The part of a body that lies inside the previous text file: a body that
  // starts before position 1 or has a negative length has none, one that runs
  // past the end of the file is cut there.
  std::int64_t ReadableLength(std::int32_t position, std::int32_t length) const {
    if (position < 1 || length < 0) return 0;
    const std::int64_t offset = static_cast<std::int64_t>(position) - 1;
    if (offset >= source_length_) return 0;
    return std::min<std::int64_t>(length, source_length_ - offset);
  }

  void CopyBody(std::int64_t offset, std::int64_t length) {
    while (length > 0) {
      const auto size = static_cast<std::size_t>(std::min<std::int64_t>(length, kPieceBytes));
      const std::span<std::byte> piece(piece_.data(), size);
      if (source_->ReadAt(offset, piece) != size) {
        throw dos::DosError("Read fault", source_->dos_path());
      }
      destination_->WriteAt(write_position_, piece);
      write_position_ += static_cast<std::int64_t>(size);
      offset += static_cast<std::int64_t>(size);
      length -= static_cast<std::int64_t>(size);
    }
  }

  // Rows 24 and 25 of the screen, written over whatever they showed.
  void ShowProgress(std::string_view word) {
    using namespace files::hdr;
    screen::VirtualScreen& screen = job_.ui.screen;
    std::string line = ProgressNumber(header_.Int(EXPDATE));
    // Print zones are 14 columns wide, starting at columns 1, 15, 29, 43, …
    const int column = 30 + static_cast<int>(line.size());
    const int next_zone = ((column - 1) / 14 + 1) * 14 + 1;
    line.append(static_cast<std::size_t>(next_zone - column), ' ');
    line.append(header_.Text(STATUS));
    screen.Locate(24, 30);
    screen.Print(line);

    line.assign(word);
    line += ProgressNumber(header_.Int(MNUM));
    line += " in Conference";
    line += ProgressNumber(header_.Int(CNUM));
    line += "     ";
    screen.Locate(25, 30);
    screen.Print(line);
  }

  files::JobContext& job_;
  store::TableStore& store_;
  store::Record& header_;
  store::Record& conference_;
  store::Record& cross_reference_;

  std::unique_ptr<dos::ByteFile> source_;
  std::unique_ptr<dos::ByteFile> destination_;
  std::int64_t source_length_ = 0;
  std::int64_t write_position_ = 0;
  std::array<std::byte, kPieceBytes> piece_{};

  std::int32_t conference_number_ = 0;  // the conference being counted
  bool conference_current_ = false;     // its record exists and is current
  std::vector<bool> reached_;           // by conference number, as 16 bits
};

}  // namespace

void RebuildMessageFile(files::JobContext& job) {
  MessageFileRebuild(job).Run();
}

}  // namespace qwk::filmaint
