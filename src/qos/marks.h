// Shaping classes and their marks.
//
// Every device that is shaped (the WAN device, "imq0" for traffic from the
// WAN, "imq1" for LAN-side traffic) carries the same tree under its root 1:
//
//   1:1                 the link
//     1:100 1:10 1:20 1:30 1:40   the fixed levels: maximum, premium,
//                                 express, standard (the default), bulk
//     1:B               a client (MAC, address or device entry), B = 210,
//                       220, ... in the order of the entries
//       1:B+1 .. 1:B+4  its maximum, premium, standard (its default), bulk
//
// The mark of class n is n in the QOS field of the packet mark
// (router/nfmark.h). A class id is always printed by class_id(): tc and the
// CLASSIFY target read the part after the colon as hexadecimal, so "1:100"
// is the minor 0x100 in both, and the two must never be printed differently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nrv::qos {

// The fixed levels, highest priority first.
struct Level {
  int n;
  int share;  // guaranteed share of the link, in percent
};
inline constexpr Level kLevels[] = {{100, 50}, {10, 25}, {20, 15}, {30, 7}, {40, 3}};
inline constexpr int kDefaultLevel = 30;
inline constexpr int kFirstClient = 210;
inline constexpr int kClientStep = 10;
inline constexpr int kClientDefault = 3;  // B + 3: a client's unclassified traffic
// The largest class number the QOS field holds.
inline constexpr int kMaxClass = 0xfff;

bool is_level(int n);
// The sub-class offset (1..4) of a client for a service of level `level`:
// 100 → 1, 10 → 2, 40 → 4, anything else → 3.
int client_offset(int level);
// The htb priority of a level (0 first); 3 for anything that is no level.
int level_prio(int level);

// "1:<n>".
std::string class_id(int n);
// The kernel's number of class_id(n): 0x10000 | the digits of n read as
// hexadecimal (1:100 is 0x10100).
uint32_t class_handle(int n);
// The mark of class n as iptables takes it, "0x<n>/0xfff"; n = 0 is the
// unclassified mark.
std::string qos_nfmark(int n);
// Classic BPF for the tc bpf classifier that sends a packet whose mark holds
// one of `classes` in its QOS field to that class, and passes over the rest
// (the discipline's default class takes them). One program per device looks
// at the mark once, where a filter per class would each run on every packet;
// u32 "match mark" needs a kernel option that small boards and this test
// kernel may lack, while the bpf classifier reads the mark everywhere. tc
// sends at most 16 KiB per request, so a program takes at most
// kClassifierClasses classes; more need a second program.
std::string mark_classifier(const std::vector<int>& classes);
inline constexpr size_t kClassifierClasses = 800;

}  // namespace nrv::qos
