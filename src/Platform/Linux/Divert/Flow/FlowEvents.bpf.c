// SPDX-License-Identifier: GPL-2.0
/* Kernel side of the flow layer: reports TCP and UDP flows of one network namespace with
 * the process that owns them, through a ring buffer read by BpfFlowSource.cpp.
 *
 * Where each fact comes from:
 *   cgroup connect4/6   the process that connects (the hook runs in its context, before
 *                       the local address is chosen)
 *   sockops             TCP: the full tuple once the handshake is done (active side), the
 *                       arrival of a connection on a listening socket (passive side, in
 *                       softirq: no process), and the CLOSE state
 *   raw_tp sys_exit     the accept()ing process of a passive connection, and the tuple of
 *                       a connected UDP socket once connect() returned
 *   cgroup sendmsg4/6   unconnected UDP: the sender and the peer of each send, and
 *   cgroup recvmsg4/6   the receiver and the peer of each receipt
 *   cgroup sock_release the last close of a socket: ends UDP flows and TCP flows whose
 *                       socket was opened before we attached
 *   raw_tp sched_process_exec  a process of our namespace started a program: the reader
 *                       notes what it runs before it can end
 * Sockets are keyed by their cookie, which is unique for the kernel's uptime, so sockets of
 * other namespaces never mix with ours; events of other namespaces are not reported.
 *
 * Ring-buffer wake-ups cost more than the events themselves in a connect storm, so an event
 * wakes the reader only when none did for wakeup_interval_ns or when the unread data passed
 * wakeup_threshold bytes; the reader also polls with a short timeout for the rest. */

#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "FlowEventRecord.h"

char LICENSE[] SEC("license") = "GPL";

#define QL_AF_INET 2
#define QL_AF_INET6 10
#define QL_IPPROTO_TCP 6
#define QL_IPPROTO_UDP 17
#define QL_EINPROGRESS 115

#if defined(__TARGET_ARCH_x86)
#define QL_SYS_CONNECT 42
#define QL_SYS_ACCEPT 43
#define QL_SYS_ACCEPT4 288
#define QL_SYSCALL_ID(regs) BPF_CORE_READ(regs, orig_ax)
#elif defined(__TARGET_ARCH_arm64)
#define QL_SYS_CONNECT 203
#define QL_SYS_ACCEPT 202
#define QL_SYS_ACCEPT4 242
#define QL_SYSCALL_ID(regs) BPF_CORE_READ(regs, syscallno)
#else
#error "FlowEvents.bpf.c knows the syscall numbers of x86_64 and arm64 only"
#endif

/* Set by the reader before loading. */
const volatile __u64 target_netns = 0; /* netns cookie of the handle; 0 = every namespace */
const volatile __u64 wakeup_interval_ns = 500000;
const volatile __u64 wakeup_threshold = 64 * sizeof(struct ql_flow_event);

__u64 last_wakeup_ns = 0; /* racy between CPUs on purpose: a lost update only costs a wake-up */

struct {
  __uint(type, BPF_MAP_TYPE_RINGBUF);
  __uint(max_entries, 1 << 21);
} events SEC(".maps");

/* Sockets we know something about, by cookie. LRU so that entries of sockets whose end we
 * never saw cannot fill it up. */
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 65536);
  __type(key, __u64);
  __type(value, struct ql_sock_state);
} socks SEC(".maps");

/* Peers of unconnected UDP sockets already reported; the reader deletes a cookie's peers
 * when the socket ends. */
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 65536);
  __type(key, struct ql_udp_peer);
  __type(value, __u64);
} udp_peers SEC(".maps");

/* UDP connect() calls between the cgroup hook and the syscall's return, by pid_tgid. */
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 4096);
  __type(key, __u64);
  __type(value, __u64);
} udp_connects SEC(".maps");

static __always_inline void submit(struct ql_flow_event *ev) {
  __u64 flags = BPF_RB_NO_WAKEUP;
  if (bpf_ringbuf_query(&events, BPF_RB_AVAIL_DATA) >= wakeup_threshold) {
    flags = BPF_RB_FORCE_WAKEUP;
  } else if (ev->timestamp_ns - last_wakeup_ns >= wakeup_interval_ns) {
    flags = BPF_RB_FORCE_WAKEUP;
    last_wakeup_ns = ev->timestamp_ns;
  }
  bpf_ringbuf_output(&events, ev, sizeof(*ev), flags);
}

static __always_inline void mark_reported(__u64 cookie, __u32 pid, __u8 protocol) {
  struct ql_sock_state *st = bpf_map_lookup_elem(&socks, &cookie);
  if (st) {
    st->flags = QL_SOCK_REPORTED;
    if (pid) st->pid = pid;
    return;
  }
  struct ql_sock_state fresh = {.pid = pid, .flags = QL_SOCK_REPORTED, .protocol = protocol};
  bpf_map_update_elem(&socks, &cookie, &fresh, BPF_ANY);
}

/* ---- connect: remember who connects ---------------------------------------------------- */

static __always_inline int on_connect(struct bpf_sock_addr *ctx) {
  if (target_netns && bpf_get_netns_cookie(ctx) != target_netns) return 1;
  __u64 cookie = bpf_get_socket_cookie(ctx);
  __u64 id = bpf_get_current_pid_tgid();
  __u32 pid = id >> 32;
  __u8 protocol = ctx->protocol;
  if (protocol != QL_IPPROTO_TCP && protocol != QL_IPPROTO_UDP) return 1;
  struct ql_sock_state *st = bpf_map_lookup_elem(&socks, &cookie);
  if (st) {
    st->pid = pid;
  } else {
    struct ql_sock_state fresh = {.pid = pid, .protocol = protocol};
    bpf_map_update_elem(&socks, &cookie, &fresh, BPF_ANY);
  }
  if (protocol == QL_IPPROTO_UDP) bpf_map_update_elem(&udp_connects, &id, &cookie, BPF_ANY);
  return 1;
}

SEC("cgroup/connect4")
int ql_connect4(struct bpf_sock_addr *ctx) { return on_connect(ctx); }

SEC("cgroup/connect6")
int ql_connect6(struct bpf_sock_addr *ctx) { return on_connect(ctx); }

/* ---- unconnected UDP sends --------------------------------------------------------------- */

static __always_inline int on_udp_peer(struct bpf_sock_addr *ctx, int ipv6, int inbound) {
  if (ctx->protocol != QL_IPPROTO_UDP) return 1;
  if (target_netns && bpf_get_netns_cookie(ctx) != target_netns) return 1;
  struct bpf_sock *sk = ctx->sk;
  if (!sk) return 1;

  struct ql_udp_peer key = {};
  key.cookie = bpf_get_socket_cookie(ctx);
  key.port = bpf_ntohs((__u16)ctx->user_port);
  key.family = ipv6 ? QL_AF_INET6 : QL_AF_INET;
  if (ipv6) {
    __u32 *words = (__u32 *)key.addr;
    words[0] = ctx->user_ip6[0];
    words[1] = ctx->user_ip6[1];
    words[2] = ctx->user_ip6[2];
    words[3] = ctx->user_ip6[3];
  } else {
    *(__u32 *)key.addr = ctx->user_ip4;
  }
  __u64 now = bpf_ktime_get_ns();
  __u64 *seen = bpf_map_lookup_elem(&udp_peers, &key);
  if (seen) {
    *seen = now;
    return 1;
  }
  bpf_map_update_elem(&udp_peers, &key, &now, BPF_ANY);

  __u32 pid = bpf_get_current_pid_tgid() >> 32;
  struct ql_flow_event ev = {};
  ev.timestamp_ns = now;
  ev.cookie = key.cookie;
  ev.pid = pid;
  ev.kind = QL_FLOW_UDP_PEER;
  ev.inbound = inbound;
  ev.family = key.family;
  ev.protocol = QL_IPPROTO_UDP;
  ev.local_port = sk->src_port;
  ev.remote_port = key.port;
  __builtin_memcpy(ev.remote_addr, key.addr, 16);
  if (ipv6) {
    __u32 *local = (__u32 *)ev.local_addr;
    if (!inbound) {
      local[0] = ctx->msg_src_ip6[0];
      local[1] = ctx->msg_src_ip6[1];
      local[2] = ctx->msg_src_ip6[2];
      local[3] = ctx->msg_src_ip6[3];
    }
    if (!(local[0] | local[1] | local[2] | local[3])) {
      local[0] = sk->src_ip6[0];
      local[1] = sk->src_ip6[1];
      local[2] = sk->src_ip6[2];
      local[3] = sk->src_ip6[3];
    }
  } else {
    __u32 src = inbound ? 0 : ctx->msg_src_ip4;
    if (!src) src = sk->src_ip4;
    *(__u32 *)ev.local_addr = src;
  }
  submit(&ev);
  mark_reported(key.cookie, pid, QL_IPPROTO_UDP);
  return 1;
}

SEC("cgroup/sendmsg4")
int ql_sendmsg4(struct bpf_sock_addr *ctx) { return on_udp_peer(ctx, 0, 0); }

SEC("cgroup/sendmsg6")
int ql_sendmsg6(struct bpf_sock_addr *ctx) { return on_udp_peer(ctx, 1, 0); }

/* A UDP server learns of its peers on receipt: the hook runs in the receiver's context with
 * the datagram's source as the user address. */
SEC("cgroup/recvmsg4")
int ql_recvmsg4(struct bpf_sock_addr *ctx) { return on_udp_peer(ctx, 0, 1); }

SEC("cgroup/recvmsg6")
int ql_recvmsg6(struct bpf_sock_addr *ctx) { return on_udp_peer(ctx, 1, 1); }

/* ---- TCP states ------------------------------------------------------------------------- */

static __always_inline __u16 sockops_remote_port(__u32 value) {
  /* Older kernels keep the network-order port in the upper half, newer ones in the lower. */
  return value > 0xffff ? (__u16)bpf_ntohl(value) : bpf_ntohs((__u16)value);
}

SEC("sockops")
int ql_sockops(struct bpf_sock_ops *skops) {
  __u32 op = skops->op;
  if (op == BPF_SOCK_OPS_ACTIVE_ESTABLISHED_CB || op == BPF_SOCK_OPS_PASSIVE_ESTABLISHED_CB) {
    if (target_netns && bpf_get_netns_cookie(skops) != target_netns) return 1;
    bpf_sock_ops_cb_flags_set(skops, skops->bpf_sock_ops_cb_flags | BPF_SOCK_OPS_STATE_CB_FLAG);
    __u64 cookie = bpf_get_socket_cookie(skops);
    if (op == BPF_SOCK_OPS_PASSIVE_ESTABLISHED_CB) {
      /* The accept()ing process reports it (ql_sys_exit). */
      struct ql_sock_state pending = {.flags = QL_SOCK_PASSIVE_PENDING, .protocol = QL_IPPROTO_TCP};
      bpf_map_update_elem(&socks, &cookie, &pending, BPF_ANY);
      return 1;
    }
    struct ql_sock_state *st = bpf_map_lookup_elem(&socks, &cookie);
    struct ql_flow_event ev = {};
    ev.timestamp_ns = bpf_ktime_get_ns();
    ev.cookie = cookie;
    ev.pid = st ? st->pid : 0;
    ev.kind = QL_FLOW_CONNECTED;
    ev.family = skops->family;
    ev.protocol = QL_IPPROTO_TCP;
    ev.local_port = (__u16)skops->local_port;
    ev.remote_port = sockops_remote_port(skops->remote_port);
    if (skops->family == QL_AF_INET6) {
      __u32 *local = (__u32 *)ev.local_addr;
      __u32 *remote = (__u32 *)ev.remote_addr;
      local[0] = skops->local_ip6[0];
      local[1] = skops->local_ip6[1];
      local[2] = skops->local_ip6[2];
      local[3] = skops->local_ip6[3];
      remote[0] = skops->remote_ip6[0];
      remote[1] = skops->remote_ip6[1];
      remote[2] = skops->remote_ip6[2];
      remote[3] = skops->remote_ip6[3];
    } else {
      *(__u32 *)ev.local_addr = skops->local_ip4;
      *(__u32 *)ev.remote_addr = skops->remote_ip4;
    }
    submit(&ev);
    mark_reported(cookie, ev.pid, QL_IPPROTO_TCP);
    return 1;
  }
  if (op == BPF_SOCK_OPS_STATE_CB && skops->args[1] == BPF_TCP_CLOSE) {
    __u64 cookie = bpf_get_socket_cookie(skops);
    struct ql_sock_state *st = bpf_map_lookup_elem(&socks, &cookie);
    if (!st) return 1;
    if (st->flags & QL_SOCK_REPORTED) {
      struct ql_flow_event ev = {};
      ev.timestamp_ns = bpf_ktime_get_ns();
      ev.cookie = cookie;
      ev.pid = st->pid;
      ev.kind = QL_FLOW_CLOSED;
      ev.protocol = QL_IPPROTO_TCP;
      submit(&ev);
    }
    bpf_map_delete_elem(&socks, &cookie);
  }
  return 1;
}

/* ---- last close of a socket ------------------------------------------------------------- */

SEC("cgroup/sock_release")
int ql_sock_release(struct bpf_sock *sk) {
  if (sk->protocol != QL_IPPROTO_TCP && sk->protocol != QL_IPPROTO_UDP) return 1;
  __u64 cookie = bpf_get_socket_cookie(sk);
  struct ql_sock_state *st = bpf_map_lookup_elem(&socks, &cookie);
  if (!st) return 1;
  if (st->flags & QL_SOCK_REPORTED) {
    struct ql_flow_event ev = {};
    ev.timestamp_ns = bpf_ktime_get_ns();
    ev.cookie = cookie;
    ev.pid = st->pid;
    ev.kind = QL_FLOW_CLOSED;
    ev.protocol = sk->protocol;
    submit(&ev);
  }
  bpf_map_delete_elem(&socks, &cookie);
  return 1;
}

/* ---- syscall exits: accept() and UDP connect() ------------------------------------------ */

static __always_inline struct sock *fd_sock(long fd) {
  struct task_struct *task = (struct task_struct *)bpf_get_current_task();
  struct fdtable *fdt = BPF_CORE_READ(task, files, fdt);
  if (!fdt) return 0;
  unsigned int max = BPF_CORE_READ(fdt, max_fds);
  if (fd < 0 || (unsigned long)fd >= max) return 0;
  struct file **fds = BPF_CORE_READ(fdt, fd);
  struct file *file = 0;
  bpf_probe_read_kernel(&file, sizeof(file), &fds[fd]);
  if (!file) return 0;
  struct socket *sock = BPF_CORE_READ(file, private_data);
  if (!sock) return 0;
  return BPF_CORE_READ(sock, sk);
}

static __always_inline void read_tuple(struct sock *sk, struct ql_flow_event *ev) {
  ev->family = BPF_CORE_READ(sk, __sk_common.skc_family);
  ev->local_port = BPF_CORE_READ(sk, __sk_common.skc_num);
  ev->remote_port = bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport));
  if (ev->family == QL_AF_INET6) {
    BPF_CORE_READ_INTO(&ev->local_addr, sk, __sk_common.skc_v6_rcv_saddr.in6_u.u6_addr8);
    BPF_CORE_READ_INTO(&ev->remote_addr, sk, __sk_common.skc_v6_daddr.in6_u.u6_addr8);
  } else {
    BPF_CORE_READ_INTO((__u32 *)ev->local_addr, sk, __sk_common.skc_rcv_saddr);
    BPF_CORE_READ_INTO((__u32 *)ev->remote_addr, sk, __sk_common.skc_daddr);
  }
}

static __always_inline void on_accept_exit(long fd) {
  struct sock *sk = fd_sock(fd);
  if (!sk) return;
  __u64 cookie = BPF_CORE_READ(sk, __sk_common.skc_cookie.counter);
  if (!cookie) return;
  struct ql_sock_state *st = bpf_map_lookup_elem(&socks, &cookie);
  if (!st || !(st->flags & QL_SOCK_PASSIVE_PENDING)) return;
  __u32 pid = bpf_get_current_pid_tgid() >> 32;
  st->flags = QL_SOCK_REPORTED;
  st->pid = pid;
  struct ql_flow_event ev = {};
  ev.timestamp_ns = bpf_ktime_get_ns();
  ev.cookie = cookie;
  ev.pid = pid;
  ev.kind = QL_FLOW_ACCEPTED;
  ev.protocol = QL_IPPROTO_TCP;
  read_tuple(sk, &ev);
  submit(&ev);
}

static __always_inline void on_udp_connect_exit(struct pt_regs *regs, long ret) {
  __u64 id = bpf_get_current_pid_tgid();
  __u64 *pending = bpf_map_lookup_elem(&udp_connects, &id);
  if (!pending) return;
  __u64 cookie = *pending;
  bpf_map_delete_elem(&udp_connects, &id);
  if (ret != 0) return;
  struct sock *sk = fd_sock(PT_REGS_PARM1_CORE_SYSCALL(regs));
  if (!sk || BPF_CORE_READ(sk, __sk_common.skc_cookie.counter) != cookie) return;
  struct ql_flow_event ev = {};
  ev.timestamp_ns = bpf_ktime_get_ns();
  ev.cookie = cookie;
  ev.pid = id >> 32;
  ev.kind = QL_FLOW_CONNECTED;
  ev.protocol = QL_IPPROTO_UDP;
  read_tuple(sk, &ev);
  if (!ev.remote_port) return; /* connect(AF_UNSPEC): a disconnect */
  /* Later sends to the same peer are this flow, not a new one. */
  struct ql_udp_peer key = {};
  key.cookie = cookie;
  key.port = ev.remote_port;
  key.family = ev.family;
  __builtin_memcpy(key.addr, ev.remote_addr, 16);
  bpf_map_update_elem(&udp_peers, &key, &ev.timestamp_ns, BPF_ANY);
  submit(&ev);
  mark_reported(cookie, ev.pid, QL_IPPROTO_UDP);
}

SEC("raw_tp/sys_exit")
int ql_sys_exit(struct bpf_raw_tracepoint_args *ctx) {
  struct pt_regs *regs = (struct pt_regs *)ctx->args[0];
  long ret = (long)ctx->args[1];
  long id = QL_SYSCALL_ID(regs);
  if (id == QL_SYS_CONNECT) {
    on_udp_connect_exit(regs, ret);
  } else if ((id == QL_SYS_ACCEPT || id == QL_SYS_ACCEPT4) && ret >= 0) {
    on_accept_exit(ret);
  }
  return 0;
}

/* ---- exec: a program starts ------------------------------------------------------------- */

SEC("raw_tp/sched_process_exec")
int ql_exec(struct bpf_raw_tracepoint_args *ctx) {
  if (target_netns) {
    struct task_struct *task = (struct task_struct *)bpf_get_current_task();
    if (BPF_CORE_READ(task, nsproxy, net_ns, net_cookie) != target_netns) return 0;
  }
  struct ql_flow_event ev = {};
  ev.timestamp_ns = bpf_ktime_get_ns();
  ev.pid = bpf_get_current_pid_tgid() >> 32;
  ev.kind = QL_FLOW_EXEC;
  submit(&ev);
  return 0;
}
