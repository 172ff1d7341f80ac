/*
 * Writes a zip file into a scratch file while its last member is still being made. libzip asks for
 * a member's bytes only inside zip_close, so that call runs on a thread of its own and draws
 * blocks from a short queue the caller fills. The order is create(), add() for the fixed members,
 * startStreamed() once, write() for each block, then finish(), after which fd() gives the whole
 * file.
 */
#include "exchange/streamed_zip.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>

namespace quorvan {

namespace {

// How many blocks may wait for libzip.
constexpr size_t kWaitingBlocks = 2;
// libzip's stack: its buffers and zlib's are on the heap.
constexpr size_t kThreadStack = 1024 * 1024;

Status zipFailure(const std::string& what, zip_error_t* error) {
  return Status::Failure("zip", what + ": " + zip_error_strerror(error), zip_error_code_system(error));
}

}  // namespace

// Once the thread runs, zip_, the archive's position and size, reading_ and both errors belong to
// it until it is joined. The mutex guards waiting_, closed_ and the three flags. libzip's
// callbacks hold this object's address, so it must not be copied or moved.
class StreamedZip::Impl {
 public:
  explicit Impl(ScratchFile file) : file_(std::move(file)) { zip_error_init(&error_); }
  ~Impl() {
    // Destroyed before finish(): without abandoned_, readMember() could wait forever for a block
    // and the join would never return.
    if (started_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
      }
      changed_.notify_all();
      ::pthread_join(thread_, nullptr);
      zip_ = nullptr;  // zip_close freed it
    }
    // No thread was started, so the archive is still owned here. It is discarded while held_,
    // which its sources point into, still exists.
    if (zip_ != nullptr) zip_discard(zip_);
    zip_error_fini(&memberError_);
    zip_error_fini(&error_);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Status open() {
    zip_source_t* archive = zip_source_function_create(&Impl::onArchive, this, &error_);
    if (archive == nullptr) return zipFailure("make a zip file", &error_);
    // Kept apart from error_, which the archive's own callbacks set during the open.
    zip_error_t error;
    zip_error_init(&error);
    zip_ = zip_open_from_source(archive, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip_ == nullptr) {
      // libzip takes over the source only when the open succeeds.
      zip_source_free(archive);
      Status s = zipFailure("make a zip file", &error);
      zip_error_fini(&error);
      return s;
    }
    zip_error_fini(&error);
    return Status::Ok();
  }

  Status add(const std::string& name, std::string bytes, int level) {
    // zip_source_buffer neither copies nor frees the bytes, so they must stay where they are until
    // zip_close. A deque does not move its elements when it grows at the end, as a vector would.
    held_.push_back(std::move(bytes));
    const std::string& kept = held_.back();
    zip_source_t* source = zip_source_buffer(zip_, kept.data(), kept.size(), 0);
    if (source == nullptr) return Status::Failure("zip", zip_strerror(zip_));
    return added(name, source, level);
  }

  Status startStreamed(const std::string& name, int level, uint64_t sizeHint) {
    // Set before the source exists, as libzip may ask for the member's size from then on.
    sizeHint_ = sizeHint;
    zip_source_t* source = zip_source_function(zip_, &Impl::onMember, this);
    if (source == nullptr) return Status::Failure("zip", zip_strerror(zip_));
    Status s = added(name, source, level);
    if (!s.ok()) return s;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, kThreadStack);
    // Comes last, because zip_ is the thread's from here on. If it fails, started_ stays false and
    // the destructor discards the archive.
    const int err = ::pthread_create(&thread_, &attributes, &Impl::closeZip, this);
    ::pthread_attr_destroy(&attributes);
    if (err != 0) return Status::FromErrno("start the zip file's thread", err);
    started_ = true;
    return Status::Ok();
  }

  Status write(std::string& block) { return handOver(block); }

  Status finish() {
    if (!started_) return Status::Failure("zip", "no member was started");
    // An empty block queues nothing; handing it over picks up a failure that has already ended the
    // thread.
    std::string none;
    Status s = handOver(none);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    ::pthread_join(thread_, nullptr);
    started_ = false;
    zip_ = nullptr;  // zip_close freed it, whether it failed or not
    if (!s.ok()) return s;
    // Read without the lock, as the join has ended the only thread that writes it.
    return closed_;
  }

  int fd() const { return file_.fd(); }

 private:
  Status added(const std::string& name, zip_source_t* source, int level) {
    const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A source that was not added is still ours to free; one that was belongs to the archive.
      zip_source_free(source);
      return Status::Failure("zip", zip_strerror(zip_));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Level 0 stores the bytes as they are; any other is passed on as the deflate level.
    const int set = level == 0 ? zip_set_file_compression(zip_, at, ZIP_CM_STORE, 0)
                               : zip_set_file_compression(zip_, at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
    if (set < 0) return Status::Failure("zip", zip_strerror(zip_));
    return Status::Ok();
  }

  // The block made is handed to libzip, once it has room for it.
  Status handOver(std::string& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With two blocks waiting, the caller stops here until libzip takes one, which bounds memory
    // when compression is slower than the rows. done_ ends the wait too, since nobody would take
    // another block.
    changed_.wait(lock, [&] { return waiting_.size() < kWaitingBlocks || done_; });
    if (done_) return closed_.ok() ? Status::Failure("zip", "the zip file was finished early") : closed_;
    if (!block.empty()) waiting_.push_back(std::move(block));
    // A moved-from string may hold anything; the caller is given an empty one to fill again.
    block = std::string();
    lock.unlock();
    changed_.notify_all();
    return Status::Ok();
  }

  static void* closeZip(void* data) {
    Impl& me = *static_cast<Impl*>(data);
    Status s = Status::Ok();
    if (zip_close(me.zip_) < 0) {
      // A failed zip_close leaves the archive open, so its message is copied before the discard
      // frees it.
      s = Status::Failure("zip", zip_strerror(me.zip_));
      zip_discard(me.zip_);
    }
    {
      std::lock_guard<std::mutex> lock(me.mutex_);
      // The result and done_ change under one lock, so whoever sees done_ also sees why.
      me.closed_ = s;
      me.done_ = true;
    }
    me.changed_.notify_all();
    return nullptr;
  }

  // The streamed member, as libzip reads it (on its thread).
  zip_int64_t readMember(char* out, zip_uint64_t n) {
    // A new block is fetched only when the last is used up. reading_ is this thread's alone, so
    // the copying below needs no lock.
    while (reading_pos_ == reading_.size()) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !waiting_.empty() || ended_ || abandoned_; });
      if (abandoned_) {
        zip_error_set(&memberError_, ZIP_ER_CANCELLED, 0);
        return -1;
      }
      // Checked after the queue, so blocks handed over before finish() are all read first.
      if (waiting_.empty()) return 0;  // ended
      reading_ = std::move(waiting_.front());
      waiting_.pop_front();
      reading_pos_ = 0;
      lock.unlock();
      changed_.notify_all();
    }
    // Of a 10-byte block, a request for 8 gets 8 and the next gets 2; a read may be short, and
    // only 0 means the end.
    const size_t give = std::min<size_t>(static_cast<size_t>(n), reading_.size() - reading_pos_);
    std::memcpy(out, reading_.data() + reading_pos_, give);
    reading_pos_ += give;
    return static_cast<zip_int64_t>(give);
  }

  static zip_int64_t onMember(void* data, void* out, zip_uint64_t n, zip_source_cmd_t command) {
    Impl& me = *static_cast<Impl*>(data);
    switch (command) {
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_READ:
        return me.readMember(static_cast<char*>(out), n);
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, out, n, &me.memberError_);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        // The caller's estimate: the true size is unknown until the last block is read.
        st->size = me.sizeHint_;
        st->mtime = ::time(nullptr);
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof *st;
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&me.memberError_, out, n);
      case ZIP_SOURCE_SUPPORTS:
        // Readable but not seekable: a block is gone once read, so the member can be read through
        // just once.
        return ZIP_SOURCE_SUPPORTS_READABLE;
      default:
        zip_error_set(&me.memberError_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // The zip file itself, in the scratch file: what libzip needs to write one.
  zip_int64_t failed(int zipError, int err) {
    zip_error_set(&error_, zipError, err);
    return -1;
  }
  zip_int64_t archive(void* data, zip_uint64_t n, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_STAT: {
        // Nothing yet: a new zip file.
        if (!committed_) return failed(ZIP_ER_READ, ENOENT);
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, n, &error_);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = size_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof *st;
      }
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
        // Beginning, rolling back and removing all come to the same here: an empty file.
        if (::ftruncate(file_.fd(), 0) != 0) return failed(ZIP_ER_WRITE, errno);
        at_ = size_ = 0;
        return 0;
      case ZIP_SOURCE_WRITE: {
        const char* bytes = static_cast<const char*>(data);
        for (zip_uint64_t done = 0; done < n;) {
          // Written at at_, not at the descriptor's offset, since libzip goes back to complete a
          // header after its member's data.
          const ssize_t w = ::pwrite(file_.fd(), bytes + done, static_cast<size_t>(n - done), static_cast<off_t>(at_));
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) return failed(ZIP_ER_WRITE, errno);
          done += static_cast<zip_uint64_t>(w);
          at_ += static_cast<zip_uint64_t>(w);
        }
        // After 100 bytes, going back to 14 and writing 12 leaves at_ at 26 and size_ at 100.
        size_ = std::max(size_, at_);
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        // Fails for a place before the start or past size_.
        const zip_int64_t to = zip_source_seek_compute_offset(at_, size_, data, n, &error_);
        if (to < 0) return -1;
        at_ = static_cast<zip_uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(at_);
      case ZIP_SOURCE_COMMIT_WRITE:
        // The bytes are in place already; from now on the archive can be asked for its size.
        committed_ = true;
        return 0;
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_READ:
      case ZIP_SOURCE_SEEK:
        return 0;  // never read: the file is made anew
      case ZIP_SOURCE_TELL:
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, n);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      default:
        return failed(ZIP_ER_OPNOTSUPP, 0);
    }
  }
  static zip_int64_t onArchive(void* data, void* bytes, zip_uint64_t n, zip_source_cmd_t command) {
    return static_cast<Impl*>(data)->archive(bytes, n, command);
  }

  ScratchFile file_;
  zip_error_t error_;
  zip_t* zip_ = nullptr;
  std::deque<std::string> held_;  // the added members' bytes, until libzip has read them
  zip_uint64_t at_ = 0, size_ = 0;
  bool committed_ = false;
  uint64_t sizeHint_ = 0;

  // Between the caller and libzip's thread.
  pthread_t thread_{};
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;  // blocks made, not yet read
  // finish() sets ended_, the destructor abandoned_, and libzip's thread done_, when closed_ holds
  // its result.
  bool ended_ = false, abandoned_ = false, done_ = false;
  Status closed_ = Status::Ok();
  std::string reading_;  // libzip's
  size_t reading_pos_ = 0;
  zip_error_t memberError_{};
};

StreamedZip::StreamedZip(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
StreamedZip::~StreamedZip() = default;

Result<std::unique_ptr<StreamedZip>> StreamedZip::create() {
  Result<ScratchFile> file = ScratchFile::open();
  if (!file.ok()) return file.status();
  // On the heap, so the address given to libzip stays the same when the owner is moved.
  auto impl = std::make_unique<Impl>(std::move(*file));
  Status s = impl->open();
  if (!s.ok()) return s;
  return std::unique_ptr<StreamedZip>(new StreamedZip(std::move(impl)));
}

Status StreamedZip::add(const std::string& name, std::string bytes, int level) {
  return impl_->add(name, std::move(bytes), level);
}
Status StreamedZip::startStreamed(const std::string& name, int level, uint64_t sizeHint) {
  return impl_->startStreamed(name, level, sizeHint);
}
Status StreamedZip::write(std::string& block) { return impl_->write(block); }
Status StreamedZip::finish() { return impl_->finish(); }
// The archive is written with pwrite alone, so the descriptor's offset is still at the start.
int StreamedZip::fd() const { return impl_->fd(); }

}  // namespace quorvan
