# The FLOW layer of the Linux backend (included from src/Platform/CMakeLists.txt).
#
# Also builds the BPF object of the shaping layer (Queue/), which needs the same tools.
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

# Compiles one BPF object from source (a .bpf.c file) and embeds it through a bpftool
# skeleton named name (header name.skel.h in the generated folder).
function(quillon_bpf_skeleton source name)
  get_filename_component(_base ${source} NAME_WE)
  get_filename_component(_dir ${source} DIRECTORY)
  add_custom_command(OUTPUT ${_gen}/${_base}.bpf.o
    COMMAND ${QUILLON_BPF_CLANG} -g -O2 -target bpf -D__TARGET_ARCH_${_bpfArch} -I${_gen} -I${_dir}
            -c ${source} -o ${_gen}/${_base}.bpf.o
    DEPENDS ${source} ${ARGN} ${_gen}/vmlinux.h
    COMMENT "Compiling the BPF programs of ${_base}"
    VERBATIM)
  add_custom_command(OUTPUT ${_gen}/${_base}.skel.h
    COMMAND sh -c "'${QUILLON_BPFTOOL}' gen skeleton ${_base}.bpf.o name ${name} > ${_base}.skel.h.tmp && mv ${_base}.skel.h.tmp ${_base}.skel.h"
    WORKING_DIRECTORY ${_gen}
    DEPENDS ${_gen}/${_base}.bpf.o
    COMMENT "Generating the BPF skeleton of ${_base}"
    VERBATIM)
  target_sources(QLPlatform PRIVATE ${_gen}/${_base}.skel.h)
endfunction()

set(_queue ${CMAKE_CURRENT_SOURCE_DIR}/Linux/Divert/Queue)
if(QUILLON_BPFTOOL AND QUILLON_BPF_CLANG AND LIBBPF_FOUND AND _bpfArch AND EXISTS /sys/kernel/btf/vmlinux)
  set(_gen ${CMAKE_CURRENT_BINARY_DIR}/FlowBpf)
  file(MAKE_DIRECTORY ${_gen})
  add_custom_command(OUTPUT ${_gen}/vmlinux.h
    COMMAND sh -c "'${QUILLON_BPFTOOL}' btf dump file /sys/kernel/btf/vmlinux format c > vmlinux.h.tmp && mv vmlinux.h.tmp vmlinux.h"
    WORKING_DIRECTORY ${_gen}
    COMMENT "Dumping the kernel's BTF to vmlinux.h"
    VERBATIM)
  quillon_bpf_skeleton(${_flow}/FlowEvents.bpf.c flow_events ${_flow}/FlowEventRecord.h)
  # The shaping layer's socket marks (Queue/HoldChoice.h).
  quillon_bpf_skeleton(${_queue}/HoldMark.bpf.c hold_mark)
  target_sources(QLPlatform PRIVATE ${_flow}/BpfFlowSource.cpp ${_queue}/HoldMarkBpf.cpp)
  target_include_directories(QLPlatform SYSTEM PRIVATE ${_gen})
  target_link_libraries(QLPlatform PRIVATE PkgConfig::LIBBPF)
  message(STATUS "Flow layer: eBPF source and conntrack fallback")
else()
  target_sources(QLPlatform PRIVATE ${_flow}/BpfFlowSourceMissing.cpp ${_queue}/HoldMarkBpfMissing.cpp)
  message(STATUS "Flow layer: conntrack source only (bpftool, clang, libbpf or kernel BTF missing)")
endif()
