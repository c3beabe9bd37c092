// Takes a download's body as it arrives: writes it into the partial file and hashes it.
//
// A short body is written chunk by chunk through the page cache and hashed as it comes. A long one is
// gathered into blocks, each copied once on the receiving thread; for each full block one thread hashes it
// and another writes it past the page cache (O_DIRECT) while the next block fills, and a third forces what
// is written to disk as it goes. Copying a long body into the page cache costs more than the disk's own
// writing on many machines, and a disk with a write cache would leave the whole body for the final fsync;
// this way receiving, hashing, writing and flushing overlap. One write of a block spans several of the
// disk's largest requests, so the disk has more than one at a time. Blocks are written one at a time, in
// order, at the end of the file: whatever a crash leaves is a prefix of the body, which a later run resumes
// from. Where the file system refuses direct writes, the same blocks go through the page cache.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "download/file_ops.h"
#include "platform/digest.h"

namespace vellora::download {

class BodySink {
 public:
  static constexpr std::size_t kBlockBytes = 8 << 20;
  // One block filling while the others are hashed or written: memory stays at kBlocks blocks.
  static constexpr std::size_t kBlocks = 3;
  // Direct writes need their memory, length and file offset aligned to the disk's logical block.
  static constexpr std::size_t kAlignment = 4096;
  // Bodies with fewer bytes still to come are written through the page cache as they arrive.
  static constexpr std::uint64_t kDirectFrom = 16 << 20;
  // Each time this many more bytes are written, a third thread forces them to disk while writing goes on: a
  // disk with a write cache would otherwise keep the whole body for the final fsync to wait for.
  static constexpr std::uint64_t kSyncStep = 64 << 20;

  // `fd` is open for writing at the end of the file, whose size is `position`, and `digest` holds those
  // bytes already; `expected` is the body's whole size, the bytes already present included.
  BodySink(const FileOps& ops, int fd, std::uint64_t position, std::uint64_t expected, Sha256 digest);
  // Stops the threads; blocks not written yet are dropped.
  ~BodySink();
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  // 0, or the errno of the failed write (this one or an earlier one, which may have been on the thread).
  int append(std::string_view data);
  // Writes and hashes everything appended, and waits for it: 0 or the errno of the first failed write.
  // The last call to append or finish; the caller then forces the file to disk.
  int finish();
  // The lower-case hex SHA-256 of the whole file, once finish() has succeeded.
  std::string digest_hex();

 private:
  struct FreeMemory {
    void operator()(char* data) const { std::free(data); }
  };
  struct Block {
    std::unique_ptr<char, FreeMemory> data;
    std::size_t size = 0;
    int pending = 0;  // the threads still to see it: back with the free ones at 0
  };

  int take_free_block();
  void hand_over();
  void done_with(Block* block);
  // One thread's loop over its queue (to_write_ or to_hash_), block by block in order, off the lock.
  void take_blocks(bool writes);
  void sync_written();
  // Writes one block at the end of the file, switching to the page cache for good if a direct write is
  // refused or comes back short.
  int write_block(const char* data, std::size_t size);
  void stop();

  const FileOps& ops_;
  int fd_;
  bool blocks_ = false;     // a long body: gathered into blocks
  std::uint64_t head_ = 0;  // bytes written as they come, until the file's end is aligned for the blocks
  bool direct_ = false;     // O_DIRECT is on for fd_
  Sha256 digest_;           // the hashing thread's while it runs
  Block* current_ = nullptr;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Block>> blocks_made_;
  std::vector<Block*> free_;
  std::deque<Block*> to_write_;  // in order
  std::deque<Block*> to_hash_;   // in order
  int busy_ = 0;                 // blocks a thread is working on, or a sync running
  std::uint64_t unsynced_ = 0;   // bytes written since a sync was last asked for
  bool sync_wanted_ = false;
  bool closing_ = false;
  int error_ = 0;
  std::thread writer_;
  std::thread hasher_;
  std::thread syncer_;
};

}  // namespace vellora::download
