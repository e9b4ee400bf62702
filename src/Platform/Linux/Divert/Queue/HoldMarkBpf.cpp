/*
 * Loads the BPF program of HoldMark.bpf.c through its generated skeleton and sets its read-only
 * values. It attaches the program to the cgroup v2 root for socket creation and keeps the
 * descriptors of its two maps, through which processes and program files are listed. Open's order
 * matters: rodata must be written after open and before load, since load fixes it, and only a
 * loaded program can be attached. Destroying the skeleton detaches the program, so the program
 * lives exactly as long as the object.
 */
#include "Platform/Linux/Divert/Queue/HoldMarkProgram.h"

#include "Platform/Linux/Divert/CgroupRoot.h"

#include "HoldMark.skel.h" // generated at build time (FlowLayer.cmake)

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Platform::Divert::Linux {

namespace {

struct THoldMarkSkeletonDeleter {
  void operator()(hold_mark* skeleton) const { hold_mark__destroy(skeleton); }
};

class THoldMarkProgram final : public IHoldMarkProgram {
public:
  ~THoldMarkProgram() override {
    FSkeleton.reset(); // detaches
    if (FCgroup >= 0) ::close(FCgroup);
  }

  bool Open(std::uint32_t inMark, std::uint32_t outMark, std::uint64_t netns, std::string& error) {
    // To the program, a zero target_netns means every namespace, so a missing cookie is refused
    // rather than marking sockets outside the queue's namespace.
    if (netns == 0) {
      error = "network namespace cookie not available (kernel older than 5.14)";
      return false;
    }
    FSkeleton.reset(hold_mark__open());
    if (!FSkeleton) {
      error = std::string("BPF object could not be opened: ") + std::strerror(errno);
      return false;
    }
    FSkeleton->rodata->target_netns = netns;
    FSkeleton->rodata->hold_in_mark = inMark;
    FSkeleton->rodata->hold_out_mark = outMark;
    // hold_mark__load reports failure as a negative errno, hence the negation.
    if (const int result = hold_mark__load(FSkeleton.get()); result != 0) {
      error = std::string("BPF program could not be loaded: ") + std::strerror(-result);
      return false;
    }
    FCgroup = OpenCgroup2Root(error);
    if (FCgroup < 0) return false;
    // On a failure at this point the caller drops the object, and its destructor destroys the
    // skeleton and closes the cgroup.
    FSkeleton->links.ql_hold_mark = bpf_program__attach_cgroup(FSkeleton->progs.ql_hold_mark, FCgroup);
    if (!FSkeleton->links.ql_hold_mark) {
      error = std::string("BPF program sock_create could not be attached: ") + std::strerror(errno);
      return false;
    }
    FMap = bpf_map__fd(FSkeleton->maps.held_pids);
    FExes = bpf_map__fd(FSkeleton->maps.held_exes);
    return true;
  }

  bool Add(std::uint32_t processId, std::uint8_t directions) override {
    return bpf_map_update_elem(FMap, &processId, &directions, BPF_ANY) == 0;
  }
  void Remove(std::uint32_t processId) override { bpf_map_delete_elem(FMap, &processId); }

  bool AddProgram(std::uint64_t inode, std::uint64_t device, std::uint8_t directions) override {
    const TExeKey key = KeyOf(inode, device);
    return bpf_map_update_elem(FExes, &key, &directions, BPF_ANY) == 0;
  }
  void RemoveProgram(std::uint64_t inode, std::uint64_t device) override {
    const TExeKey key = KeyOf(inode, device);
    bpf_map_delete_elem(FExes, &key);
  }

private:
  // The program's map key: the superblock's device in the kernel's own encoding.
  struct TExeKey {
    std::uint64_t Inode;
    std::uint32_t Device;
    std::uint32_t Pad;
  };
  // Packs the device as major << 20 | minor, the kernel's own encoding that s_dev holds on the BPF
  // side. Example: major 8, minor 1 gives 0x800001. Pad is zeroed so the hash key's bytes equal
  // the BPF side's zeroed key.
  static TExeKey KeyOf(std::uint64_t inode, std::uint64_t device) {
    return {inode, static_cast<std::uint32_t>((major(device) << 20) | minor(device)), 0};
  }

  std::unique_ptr<hold_mark, THoldMarkSkeletonDeleter> FSkeleton;
  int FCgroup = -1;
  int FMap = -1;
  int FExes = -1;
};

} // namespace

std::unique_ptr<IHoldMarkProgram> OpenHoldMarkProgram(std::uint32_t inMark, std::uint32_t outMark,
                                                      std::uint64_t netnsCookie, std::string& error) {
  auto program = std::make_unique<THoldMarkProgram>();
  if (!program->Open(inMark, outMark, netnsCookie, error)) return nullptr;
  return program;
}

// Opens a throwaway UDP socket only to read SO_NETNS_COOKIE for the calling thread's namespace,
// and closes it either way.
bool CurrentNetnsCookie(std::uint64_t& cookie) {
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  socklen_t length = sizeof cookie;
  const bool ok = ::getsockopt(probe, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) == 0;
  ::close(probe);
  return ok;
}

} // namespace Platform::Divert::Linux
