// The ServiceObjectDescription property of both service objects.
#pragma once

inline constexpr char kServiceObjectDescription[] =
    "Quorvan OPOS Service Object, Scanner and Scale, Quorvan Instruments Inc.";
