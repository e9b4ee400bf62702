// SPDX-License-Identifier: GPL-2.0
/* Kernel side of the shaping layer's choice of packets (HoldChoice.h): every TCP and UDP
 * socket a process listed in held_pids, or running a program listed in held_exes, creates
 * in our network namespace gets the hold mark,
 * so that the netfilter rules (QueueRules.h) send its packets to the queue from the first
 * one on. Sockets made before a process was listed are marked from user space. */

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
const volatile __u32 hold_mark = 0;    /* the mark bit */

/* Program files whose processes' packets are held, by inode and device (the kernel's
 * encoding): a process started after its program's rule is held from its first socket on,
 * before user space knows of it. The value is unused. */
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

static __always_inline int runs_held_exe(void) {
  struct task_struct *task = (struct task_struct *)bpf_get_current_task();
  struct file *exe = BPF_CORE_READ(task, mm, exe_file);
  if (!exe) return 0;
  struct ql_exe_key key = {};
  key.ino = BPF_CORE_READ(exe, f_inode, i_ino);
  key.dev = BPF_CORE_READ(exe, f_inode, i_sb, s_dev);
  return bpf_map_lookup_elem(&held_exes, &key) != 0;
}

/* Thread group ids whose packets are held; the value is unused. */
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
  if (bpf_map_lookup_elem(&held_pids, &pid) || runs_held_exe()) sk->mark |= hold_mark;
  return 1;
}
