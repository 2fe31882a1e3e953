// The 35 services a server endpoint can offer: service number (the bit of
// a service mask and the UaServiceId value), name, request and response
// type ids. Numbers 3 and 4 (the secure-channel services) are the stack's.
#pragma once

// Drives the service tables from one list: a user defines a four-argument macro, passes it as X,
// and each row expands to one array or map entry. Row order fixes a service's index, which differs
// from its number after the gap: CreateSession is row 3 but number 5. ServiceTableSize must equal
// the row count, 3 + 32 = 35, because the table is built by looping up to that constant. The name
// is pasted into a class name, so Read needs CReadRequest to exist. A number must stay below 64 to
// fit as a bit of the 64-bit service mask.
#define PEXOL_UA_SERVICE_LIST(X)                   \
    X(0, FindServers, 420, 423)                    \
    X(1, GetEndpoints, 426, 429)                   \
    X(2, RegisterServer, 435, 438)                 \
    X(5, CreateSession, 459, 462)                  \
    X(6, ActivateSession, 465, 468)                \
    X(7, CloseSession, 471, 474)                   \
    X(8, Cancel, 477, 480)                         \
    X(9, AddNodes, 486, 489)                       \
    X(10, AddReferences, 492, 495)                 \
    X(11, DeleteNodes, 498, 501)                   \
    X(12, DeleteReferences, 504, 507)              \
    X(13, Browse, 525, 528)                        \
    X(14, BrowseNext, 531, 534)                    \
    X(15, TranslateBrowsePathsToNodeIds, 552, 555) \
    X(16, RegisterNodes, 558, 561)                 \
    X(17, UnregisterNodes, 564, 567)               \
    X(18, QueryFirst, 613, 616)                    \
    X(19, QueryNext, 619, 622)                     \
    X(20, Read, 629, 632)                          \
    X(21, HistoryRead, 662, 665)                   \
    X(22, Write, 671, 674)                         \
    X(23, HistoryUpdate, 698, 701)                 \
    X(24, Call, 710, 713)                          \
    X(25, CreateMonitoredItems, 749, 752)          \
    X(26, ModifyMonitoredItems, 761, 764)          \
    X(27, SetMonitoringMode, 767, 770)             \
    X(28, SetTriggering, 773, 776)                 \
    X(29, DeleteMonitoredItems, 779, 782)          \
    X(30, CreateSubscription, 785, 788)            \
    X(31, ModifySubscription, 791, 794)            \
    X(32, SetPublishingMode, 797, 800)             \
    X(33, Publish, 824, 827)                       \
    X(34, Republish, 830, 833)                     \
    X(35, TransferSubscriptions, 839, 842)         \
    X(36, DeleteSubscriptions, 845, 848)
