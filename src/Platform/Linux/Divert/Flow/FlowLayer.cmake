# The FLOW layer of the Linux backend (included from src/Platform/CMakeLists.txt).
#
# Its primary source is a CO-RE eBPF object compiled here with clang against a vmlinux.h
# dumped by bpftool from this kernel's BTF, embedded through a bpftool skeleton. Where
# bpftool, clang, libbpf or /sys/kernel/btf/vmlinux are missing at configure time the
# layer is built without it and uses the conntrack source only.

set(_flow ${CMAKE_CURRENT_SOURCE_DIR}/Linux/Divert/Flow)
target_sources(QLPlatform PRIVATE
  ${_flow}/ConntrackFlowSource.cpp
  ${_flow}/FlowHandle.cpp
  ${_flow}/FlowRecord.cpp
  ${_flow}/LocalAddress.cpp
  ${_flow}/OpenFlows.cpp
  ${_flow}/SockDiag.cpp
  ${_flow}/SocketOwners.cpp
)
pkg_check_modules(NETFILTER_CONNTRACK REQUIRED IMPORTED_TARGET libnetfilter_conntrack)
target_link_libraries(QLPlatform PRIVATE PkgConfig::NETFILTER_CONNTRACK)

find_program(QUILLON_BPFTOOL bpftool PATHS /usr/sbin /sbin)
find_program(QUILLON_BPF_CLANG NAMES clang clang-14)
pkg_check_modules(LIBBPF IMPORTED_TARGET libbpf)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(_bpfArch x86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  set(_bpfArch arm64)
endif()

if(QUILLON_BPFTOOL AND QUILLON_BPF_CLANG AND LIBBPF_FOUND AND _bpfArch AND EXISTS /sys/kernel/btf/vmlinux)
  set(_gen ${CMAKE_CURRENT_BINARY_DIR}/FlowBpf)
  file(MAKE_DIRECTORY ${_gen})
  add_custom_command(OUTPUT ${_gen}/vmlinux.h
    COMMAND sh -c "'${QUILLON_BPFTOOL}' btf dump file /sys/kernel/btf/vmlinux format c > vmlinux.h.tmp && mv vmlinux.h.tmp vmlinux.h"
    WORKING_DIRECTORY ${_gen}
    COMMENT "Dumping the kernel's BTF to vmlinux.h"
    VERBATIM)
  add_custom_command(OUTPUT ${_gen}/FlowEvents.bpf.o
    COMMAND ${QUILLON_BPF_CLANG} -g -O2 -target bpf -D__TARGET_ARCH_${_bpfArch} -I${_gen} -I${_flow}
            -c ${_flow}/FlowEvents.bpf.c -o ${_gen}/FlowEvents.bpf.o
    DEPENDS ${_flow}/FlowEvents.bpf.c ${_flow}/FlowEventRecord.h ${_gen}/vmlinux.h
    COMMENT "Compiling the flow layer's BPF programs"
    VERBATIM)
  add_custom_command(OUTPUT ${_gen}/FlowEvents.skel.h
    COMMAND sh -c "'${QUILLON_BPFTOOL}' gen skeleton FlowEvents.bpf.o name flow_events > FlowEvents.skel.h.tmp && mv FlowEvents.skel.h.tmp FlowEvents.skel.h"
    WORKING_DIRECTORY ${_gen}
    DEPENDS ${_gen}/FlowEvents.bpf.o
    COMMENT "Generating the BPF skeleton"
    VERBATIM)
  target_sources(QLPlatform PRIVATE ${_flow}/BpfFlowSource.cpp ${_gen}/FlowEvents.skel.h)
  target_include_directories(QLPlatform SYSTEM PRIVATE ${_gen})
  target_link_libraries(QLPlatform PRIVATE PkgConfig::LIBBPF)
  message(STATUS "Flow layer: eBPF source and conntrack fallback")
else()
  target_sources(QLPlatform PRIVATE ${_flow}/BpfFlowSourceMissing.cpp)
  message(STATUS "Flow layer: conntrack source only (bpftool, clang, libbpf or kernel BTF missing)")
endif()
