#pragma once

#include <Qt>

// The item data roles of a row of the recent list: written by the roster,
// read by the row painter (RecentItemDelegate) and the list itself. Offsets 4
// and 13 carry no role.
enum RecentItemRole {
    ContactKivoIdRole = Qt::UserRole,
    UnreadCountRole = Qt::UserRole + 1,
    ConversationIdRole = Qt::UserRole + 2,
    ConversationUuidRole = Qt::UserRole + 3,
    SubjectRole = Qt::UserRole + 5,
    ContactTypeRole = Qt::UserRole + 6,
    LastMessageTextRole = Qt::UserRole + 7,
    LastMessageUuidRole = Qt::UserRole + 8,
    TimeTextRole = Qt::UserRole + 9,
    // QStringList: the kivo ids of the people behind the row's title.
    ParticipantIdsRole = Qt::UserRole + 10,
    MutedRole = Qt::UserRole + 11,
    CareChannelRole = Qt::UserRole + 12,
    RoomRole = Qt::UserRole + 14,
    PatientAvatarRole = Qt::UserRole + 15,
    MessageHitRole = Qt::UserRole + 16,
    MatchKindRole = Qt::UserRole + 17,
    MessageIdRole = Qt::UserRole + 18,
    // bool: listed for its unread messages alone, below the pages read so
    // far; "Show earlier conversations" puts it in its place among them.
    BeyondPagesRole = Qt::UserRole + 19,
};
