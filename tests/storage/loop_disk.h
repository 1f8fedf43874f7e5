// Disks for the kernel tests: an image file with a partition table made by
// sfdisk, each partition and the whole disk a loop device of its own (this
// kernel reads no partition tables, so a partition is a loop over its byte
// range). Loops are made with the auto-clear flag and held open by the
// object: they go when it is destroyed, and also when the test process dies.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/testenv.h"

namespace nrv::test {

class Loop {
 public:
  Loop(const std::string& file, uint64_t offset, uint64_t size) {
    int ctl = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    int backing = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    for (int tries = 0; ctl >= 0 && backing >= 0 && tries < 20 && fd_ < 0; ++tries) {
      int n = ::ioctl(ctl, LOOP_CTL_GET_FREE);
      if (n < 0) break;
      std::string path = "/dev/loop" + std::to_string(n);
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      loop_config cfg{};
      cfg.fd = static_cast<uint32_t>(backing);
      cfg.info.lo_offset = offset;
      cfg.info.lo_sizelimit = size;
      cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (::ioctl(fd, LOOP_CONFIGURE, &cfg) == 0) {
        fd_ = fd;
        path_ = path;
        struct stat st;
        ::fstat(fd, &st);
        numbers_ = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        break;
      }
      ::close(fd);  // taken by someone else meanwhile: ask again
    }
    if (backing >= 0) ::close(backing);
    if (ctl >= 0) ::close(ctl);
  }
  ~Loop() {
    if (fd_ < 0) return;
    ::ioctl(fd_, LOOP_CLR_FD, 0);
    ::close(fd_);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }   // "/dev/loop3"
  const std::string& numbers() const { return numbers_; }  // "7:3"

 private:
  int fd_ = -1;
  std::string path_;
  std::string numbers_;
};

struct PartitionSpec {
  int mib;
  std::string mkfs;  // a command with "{}" for the device, or "" for none
};

class LoopDisk {
 public:
  // `table`: "" (none: the disk itself gets parts[0]'s file system), "dos"
  // or "gpt". Partitions start at 1 MiB, one after another.
  LoopDisk(const std::string& image, int mib, const std::string& table, const std::vector<PartitionSpec>& parts)
      : image_(image) {
    ok_ = run_program({"truncate", "-s", std::to_string(mib) + "M", image}).status == 0;
    if (!table.empty()) {
      std::string script = "label: " + table + "\n";
      uint64_t start = 2048;
      for (const auto& p : parts) {
        uint64_t sectors = static_cast<uint64_t>(p.mib) * 2048;
        script += "start=" + std::to_string(start) + ", size=" + std::to_string(sectors) + "\n";
        starts_.push_back(start);
        start += sectors;
      }
      ok_ = ok_ && run_program({"sfdisk", "-q", image}, {}, script).status == 0;
      for (size_t i = 0; ok_ && i < parts.size(); ++i) {
        parts_.push_back(std::make_unique<Loop>(image, starts_[i] * 512, uint64_t(parts[i].mib) * 1048576));
        ok_ = parts_.back()->ok() && make_fs(parts[i].mkfs, parts_.back()->path());
      }
    } else if (!parts.empty()) {
      ok_ = ok_ && make_fs(parts[0].mkfs, image);
    }
    // The whole disk last, so it reads what the partitions' loops wrote.
    whole_ = std::make_unique<Loop>(image, 0, 0);
    ok_ = ok_ && whole_->ok();
  }

  bool ok() const { return ok_; }
  const Loop& whole() const { return *whole_; }
  const Loop& part(size_t i) const { return *parts_.at(i); }
  size_t parts() const { return parts_.size(); }
  // Runs a command with "{}" replaced by the disk's (or partition i's) device.
  bool run_on(int part, const std::string& command) const {
    return make_fs(command, part < 0 ? whole_->path() : parts_.at(static_cast<size_t>(part))->path());
  }

 private:
  static bool make_fs(const std::string& command, const std::string& device) {
    if (command.empty()) return true;
    std::string line = command;
    for (size_t at; (at = line.find("{}")) != std::string::npos;) line.replace(at, 2, device);
    auto r = run_program({"sh", "-c", line + " >/dev/null 2>&1"});
    return r.status == 0;
  }

  std::string image_;
  bool ok_ = false;
  std::vector<uint64_t> starts_;
  std::vector<std::unique_ptr<Loop>> parts_;
  std::unique_ptr<Loop> whole_;
};

}  // namespace nrv::test
