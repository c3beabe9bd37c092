#include "download/body_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vellora::download {
namespace {

constexpr std::size_t kHugePage = 2 << 20;

}  // namespace

BodySink::BodySink(const FileOps& ops, int fd, std::uint64_t position, std::uint64_t expected, Sha256 digest)
    : ops_(ops), fd_(fd), digest_(std::move(digest)) {
  blocks_ = expected > position && expected - position >= kDirectFrom;
  if (blocks_) head_ = (kAlignment - position % kAlignment) % kAlignment;
}

BodySink::~BodySink() { stop(); }

int BodySink::append(std::string_view data) {
  if (!blocks_) {
    if (int error = write_all(ops_, fd_, data.data(), data.size())) return error;
    digest_.update(data);
    return 0;
  }
  if (head_ > 0) {
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(head_, data.size()));
    if (int error = write_all(ops_, fd_, data.data(), take)) return error;
    digest_.update(data.data(), take);
    head_ -= take;
    data.remove_prefix(take);
  }
  while (!data.empty()) {
    if (!current_) {
      if (int error = take_free_block()) return error;
    }
    std::size_t take = std::min(data.size(), kBlockBytes - current_->size);
    std::memcpy(current_->data.get() + current_->size, data.data(), take);
    current_->size += take;
    data.remove_prefix(take);
    if (current_->size == kBlockBytes) hand_over();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

int BodySink::take_free_block() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (free_.empty() && blocks_made_.size() < kBlocks) {
    auto block = std::make_unique<Block>();
    // Aligned for huge pages, which also meets the direct writes' alignment.
    block->data.reset(static_cast<char*>(std::aligned_alloc(kHugePage, kBlockBytes)));
    if (!block->data) return ENOMEM;
    prefer_huge_pages(block->data.get(), kBlockBytes);
    free_.push_back(block.get());
    blocks_made_.push_back(std::move(block));
  }
  // Ahead of the disk or the hashing: wait for a block both threads are done with.
  changed_.wait(lock, [this] { return !free_.empty() || error_ != 0; });
  if (error_ != 0) return error_;
  current_ = free_.back();
  free_.pop_back();
  current_->size = 0;
  return 0;
}

void BodySink::hand_over() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!writer_.joinable()) {
    // Before the threads exist, so that only one side changes the descriptor's mode at a time.
    direct_ = ops_.set_direct && ops_.set_direct(fd_, true) == 0;
    writer_ = std::thread([this] { take_blocks(true); });
    hasher_ = std::thread([this] { take_blocks(false); });
    syncer_ = std::thread([this] { sync_written(); });
  }
  current_->pending = 2;
  to_write_.push_back(current_);
  to_hash_.push_back(current_);
  current_ = nullptr;
  changed_.notify_all();
}

// Called with the lock held.
void BodySink::done_with(Block* block) {
  if (--block->pending == 0) free_.push_back(block);
  changed_.notify_all();
}

void BodySink::take_blocks(bool writes) {
  std::deque<Block*>& queue = writes ? to_write_ : to_hash_;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queue.empty(); });
    if (queue.empty()) return;
    Block* block = queue.front();
    queue.pop_front();
    ++busy_;
    bool failed = error_ != 0;  // after a failure nothing more is written: the file stays a prefix
    lock.unlock();
    int error = 0;
    if (!writes) {
      digest_.update(block->data.get(), block->size);
    } else if (!failed) {
      error = write_block(block->data.get(), block->size);
    }
    lock.lock();
    --busy_;
    if (writes && !failed) {
      if (error != 0) {
        error_ = error;
      } else if ((unsynced_ += block->size) >= kSyncStep) {
        unsynced_ = 0;
        sync_wanted_ = true;
      }
    }
    done_with(block);
  }
}

void BodySink::sync_written() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || sync_wanted_; });
    if (closing_) return;
    sync_wanted_ = false;
    ++busy_;
    lock.unlock();
    int error = ops_.fsync(fd_) == 0 ? 0 : errno;
    lock.lock();
    --busy_;
    if (error != 0 && error_ == 0) error_ = error;
    changed_.notify_all();
  }
}

int BodySink::write_block(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ops_.write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && direct_) {
        // This disk's blocks are larger, or the file system takes no direct writes after all: nothing was
        // written, so the same bytes go through the page cache.
        if (ops_.set_direct(fd_, false) != 0) return errno;
        direct_ = false;
        continue;
      }
      return errno;
    }
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<std::size_t>(written);
    // A short direct write leaves the end unaligned: what follows goes through the page cache.
    if (size > 0 && direct_) {
      if (ops_.set_direct(fd_, false) != 0) return errno;
      direct_ = false;
    }
  }
  return 0;
}

int BodySink::finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] {
      return (to_write_.empty() && to_hash_.empty() && !sync_wanted_ && busy_ == 0) || error_ != 0;
    });
    if (error_ != 0) return error_;
  }
  // The threads are idle: the descriptor and the digest are this side's again.
  if (current_ && current_->size > 0) {
    if (direct_) {
      if (ops_.set_direct(fd_, false) != 0) return errno;
      direct_ = false;
    }
    if (int error = write_all(ops_, fd_, current_->data.get(), current_->size)) return error;
    digest_.update(current_->data.get(), current_->size);
    current_->size = 0;
  }
  return 0;
}

std::string BodySink::digest_hex() { return digest_.finish_hex(); }

void BodySink::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    to_write_.clear();
    to_hash_.clear();
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (hasher_.joinable()) hasher_.join();
  if (syncer_.joinable()) syncer_.join();
}

}  // namespace vellora::download
