// SPDX-License-Identifier: GPL-2.0
/* Kernel side of the shaping layer's choice of packets (HoldChoice.h): every TCP and UDP
 * socket a process listed in held_pids, or running a program listed in held_exes, creates
 * in our network namespace gets the hold mark of the directions listed for it, so that the
 * netfilter rules (QueueRules.h) send its packets of those directions to the queue from the
 * first one on. Sockets made before a process was listed are marked from user space. */

#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

char LICENSE[] SEC("license") = "GPL";

#define QL_AF_INET 2
#define QL_AF_INET6 10
#define QL_IPPROTO_TCP 6
#define QL_IPPROTO_UDP 17

/* Set by user space before loading. */
const volatile __u64 target_netns = 0; /* netns cookie of the queue; 0 = every namespace */
const volatile __u32 hold_in_mark = 0;  /* the mark bit of held inbound packets */
const volatile __u32 hold_out_mark = 0; /* the mark bit of held outbound packets */

/* The maps' values: which directions are held (the bits of WINDIVERT_DIVERT_INBOUND and
 * WINDIVERT_DIVERT_OUTBOUND, which user space writes as they are). */
#define QL_HOLD_IN 1
#define QL_HOLD_OUT 2

/* Program files whose processes' packets are held, by inode and device (the kernel's
 * encoding): a process started after its program's rule is held from its first socket on,
 * before user space knows of it. The value: QL_HOLD_* bits. */
struct ql_exe_key {
  __u64 ino;
  __u32 dev;
  __u32 pad;
};

struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 4096);
  __type(key, struct ql_exe_key);
  __type(value, __u8);
} held_exes SEC(".maps");

/* The QL_HOLD_* bits of the current process's program file; 0 when it is not listed. */
static __always_inline __u8 held_exe_directions(void) {
  struct task_struct *task = (struct task_struct *)bpf_get_current_task();
  struct file *exe = BPF_CORE_READ(task, mm, exe_file);
  if (!exe) return 0;
  struct ql_exe_key key = {};
  key.ino = BPF_CORE_READ(exe, f_inode, i_ino);
  key.dev = BPF_CORE_READ(exe, f_inode, i_sb, s_dev);
  __u8 *directions = bpf_map_lookup_elem(&held_exes, &key);
  return directions ? *directions : 0;
}

/* Thread group ids whose packets are held; the value: QL_HOLD_* bits. */
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 16384);
  __type(key, __u32);
  __type(value, __u8);
} held_pids SEC(".maps");

SEC("cgroup/sock_create")
int ql_hold_mark(struct bpf_sock *sk) {
  if (sk->family != QL_AF_INET && sk->family != QL_AF_INET6) return 1;
  if (sk->protocol != QL_IPPROTO_TCP && sk->protocol != QL_IPPROTO_UDP) return 1;
  if (target_netns && bpf_get_netns_cookie(sk) != target_netns) return 1;
  __u32 pid = bpf_get_current_pid_tgid() >> 32;
  __u8 *listed = bpf_map_lookup_elem(&held_pids, &pid);
  __u8 directions = (listed ? *listed : 0) | held_exe_directions();
  if (directions & QL_HOLD_IN) sk->mark |= hold_in_mark;
  if (directions & QL_HOLD_OUT) sk->mark |= hold_out_mark;
  return 1;
}
