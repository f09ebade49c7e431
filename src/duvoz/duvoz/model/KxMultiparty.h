#pragma once

#include "duvoz/duvoz/model/KxSipContact.h"

#include <set>
#include <string>
#include <vector>

namespace kx {

// An ad-hoc chat among several users, with a kivo id, name and key pair of its own.
struct Multiparty : SipContact
{
    struct Participant
    {
        Participant(const std::string& kivoId, const std::string& role) : kivoId(kivoId), role(role) {}

        std::string kivoId;
        std::string role; // as the server names it; may be empty
    };
    // Participants are one per kivo id: a second entry with a known id and
    // another role is not added.
    struct ByKivoId
    {
        bool operator()(const Participant& a, const Participant& b) const { return a.kivoId < b.kivoId; }
    };

    Multiparty() { type = MultipartyType; }
    // The key row of a multiparty chat; a row of any other type gives an empty chat.
    explicit Multiparty(const SipContact& contact);

    std::string name;
    std::set<Participant, ByKivoId> participants; // ascending kivo id, byte by byte
    // The display name once computed; empty until then.
    mutable std::string cachedDisplayName;

    bool isEmpty() const { return kivoId.empty(); }
    // Exact and case-sensitive; the role is not compared.
    bool contains(const std::string& kivoId) const;
    std::vector<Participant> getParticipants() const;

    // A chat object of the server. When no participant carries a role, the
    // signed-in user is one of the participants and is added when missing.
    // Text that is not JSON gives an empty chat (still with the signed-in user).
    // A member of another type than a text (a name of 5, a role of 2) reads
    // as empty and is noted in `misread`: whoever stores the chat refuses it.
    static Multiparty parseJson(const std::string& text, std::vector<std::string>* misread = nullptr);

    // The participants' display names from the user table, sorted byte by
    // byte and joined by "; ". Computed once per record (the cache makes this
    // const record unfit for two threads at once); an empty result is looked
    // up again on the next call. Runs on kxlib's connection of the calling thread.
    std::string displayName() const;
};

} // namespace kx
