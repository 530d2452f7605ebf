/**
 * @file lwipopts.h
 * lwIP's configuration for the firmware: the local IPv6 stack behind the Wi-Fi
 * station (IPv4 runs on the host), in its own thread with core locking, memory
 * from the firmware heap and fixed pools.
 */
#pragma once

/* ---- System ---- */
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_NETIF_API 0
#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 2048
#define TCPIP_THREAD_PRIO 16
#define TCPIP_MBOX_SIZE 6
#define LWIP_TIMEVAL_PRIVATE 0

/* ---- Memory: the heap through malloc, fixed pools for the rest ---- */
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 0
#if defined(__arm__)
#define MEM_ALIGNMENT 4
#else
/* Host pointers are 8 bytes: 4-aligned pool pbufs would hold misaligned pointers. */
#define MEM_ALIGNMENT 8
#endif
#define MEMP_NUM_RAW_PCB 4
#define MEMP_NUM_UDP_PCB 6
#define MEMP_NUM_TCP_PCB 5
#define MEMP_NUM_TCP_PCB_LISTEN 8
#define MEMP_NUM_TCP_SEG 9
#define MEMP_NUM_FRAG_PBUF 15
#define MEMP_NUM_NETBUF 2
#define MEMP_NUM_NETCONN 0
#define MEMP_NUM_TCPIP_MSG_API 8
#define MEMP_NUM_TCPIP_MSG_INPKT 8
#define MEMP_NUM_SYS_TIMEOUT 4
#define MEMP_NUM_ND6_QUEUE 20
#define MEMP_NUM_REASSDATA 0
#define MEMP_NUM_MLD6_GROUP 4
#define MEMP_NUM_PBUF 16
#define PBUF_POOL_SIZE 64
#define PBUF_POOL_BUFSIZE 1500

/* ---- Protocols: IPv6 only ---- */
#define LWIP_IPV4 0
#define LWIP_IPV6 1
#define LWIP_ARP 0
#define LWIP_ETHERNET 1
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 0
#define LWIP_DNS 0
#define IP_REASSEMBLY 0
#define IP_FRAG 0
#define LWIP_ICMP6 1
#define LWIP_IPV6_MLD 1
#define LWIP_IPV6_AUTOCONFIG 1
#define LWIP_IPV6_FRAG 1
#define LWIP_IPV6_REASS 0
#define LWIP_IPV6_DHCP6 0
#define LWIP_IPV6_NUM_ADDRESSES 5
#define LWIP_IPV6_ADDRESS_LIFETIMES 1
#define LWIP_IPV6_SCOPES 1
#define LWIP_ND6_RDNSS_MAX_DNS_SERVERS 0
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_TCP 1
#define TCP_MSS 1220
#define TCP_WND (4 * TCP_MSS)
#define TCP_SND_BUF (2 * TCP_MSS)

/* ---- Interfaces ---- */
#define LWIP_NUM_NETIF_CLIENT_DATA 1
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_LINK_CALLBACK 0
#define LWIP_SINGLE_NETIF 0

/* ---- Diagnostics ---- */
#define LWIP_STATS 0
#define LWIP_PROVIDE_ERRNO 1

/* ---- Port hooks (lwip_glue) ---- */
#ifdef __cplusplus
extern "C" {
#endif
unsigned int lwip_port_rand(void);
#ifdef __cplusplus
}
#endif
#define LWIP_RAND() ((u32_t)lwip_port_rand())
