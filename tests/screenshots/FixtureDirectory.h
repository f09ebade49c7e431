#pragma once

#include "ScreenDatabase.h"

#include "models/KivoGroup.h"

namespace kivo::screenshots {

// The signed-in user Jody Mine's database with the people and groups of the
// screens.
class Directory : public ScreenDatabase
{
public:
    Directory()
        : ScreenDatabase("u-me")
    {
        user("u-me", "Jody", "Mine", "Hospitalist");
        user("u-joan", "Joan", "Johnson", "Attending Physician", KivoUser::Online);
        user("u-john", "John", "Jones", "Registered Nurse", KivoUser::Away);
        user("u-joanna", "Joanna", "Okafor", "Pharmacist", KivoUser::DoNotDisturb);
        user("u-jolene", "Jolene", "Park", "Respiratory Therapist");
        user("u-jordan", "Jordan", "Ellis", "Case Manager", KivoUser::Online);
        user("u-josh", "Joshua", "Reyes", "Resident", KivoUser::Online);
        user("u-pat", "Pat", "Jobs", "On-call Pager", KivoUser::Pager, true);
        group("g-card", "Cardiology", KivoGroup::Regular);
        group("r-charge", "Charge Nurse", KivoGroup::RoleGroup);
    }
};

} // namespace kivo::screenshots
