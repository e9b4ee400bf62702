#pragma once

/* The record the kernel programs of FlowEvents.bpf.c put in their ring buffer for the
 * flow layer's reader. Plain C: this header is compiled into the BPF object (where
 * vmlinux.h supplies the __u types) and into the C++ reader. */

#ifndef __VMLINUX_H__
#include <linux/types.h>
#endif

enum ql_flow_kind {
  /* A socket of ours got its remote end: TCP handshake done (active open) or a UDP
   * connect(). pid is the process that called connect(). */
  QL_FLOW_CONNECTED = 1,
  /* A TCP connection to one of our listening sockets was accept()ed; pid is the process
   * that accepted it. */
  QL_FLOW_ACCEPTED = 2,
  /* An unconnected UDP socket sent to (or received from, inbound set) a peer it had not
   * exchanged datagrams with before; pid is the sender (receiver). The local address is what
   * the socket is bound to, or the sender's IP_PKTINFO source, or all zero when neither
   * says (the reader resolves it). */
  QL_FLOW_UDP_PEER = 3,
  /* A socket that had flows reported was closed (TCP state CLOSE, or released by its last
   * process): every flow of the cookie ends. Only cookie, protocol and timestamp are set. */
  QL_FLOW_CLOSED = 4,
  /* A process of our namespace started a program (its execve succeeded). Only pid and
   * timestamp are set: the reader reads what the process runs while it surely still runs,
   * since a short-lived program may be gone by the time its first flow is read. */
  QL_FLOW_EXEC = 5,
};

struct ql_flow_event {
  __u64 timestamp_ns; /* CLOCK_MONOTONIC */
  __u64 cookie;       /* the socket's cookie: unique for the kernel's uptime */
  __u32 pid;          /* thread group id in the initial pid namespace; 0 when unknown */
  __u8 kind;          /* enum ql_flow_kind */
  __u8 family;        /* AF_INET 2, AF_INET6 10 */
  __u8 protocol;      /* IPPROTO_TCP 6, IPPROTO_UDP 17 */
  __u8 inbound;       /* QL_FLOW_UDP_PEER: first seen on receipt */
  __u16 local_port;   /* host order */
  __u16 remote_port;  /* host order */
  __u8 local_addr[16];  /* network order; IPv4 in the first 4 bytes */
  __u8 remote_addr[16];
};

/* Map values of the programs, also written by the reader for sockets that were open
 * before the programs were attached. */
enum ql_sock_flag {
  QL_SOCK_REPORTED = 1,        /* a flow of this socket went out: its close must too */
  QL_SOCK_PASSIVE_PENDING = 2, /* an accepted connection waiting for its accept() */
};

struct ql_sock_state {
  __u32 pid;
  __u8 flags;
  __u8 protocol;
  __u16 pad;
};

/* One peer of an unconnected UDP socket (map key); the value is the last send's time. */
struct ql_udp_peer {
  __u64 cookie;
  __u8 addr[16]; /* network order; IPv4 in the first 4 bytes */
  __u16 port;    /* host order */
  __u8 family;
  __u8 pad[5];
};
