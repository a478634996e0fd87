// The wx ids of the client's commands.  wx takes menu ids below 32767
// only, so the commands of the high ranges travel shifted: 33000 to 34999
// as 13000 to 14999, 57344 to 57999 as 15344 to 15999, 59000 to 59999 as
// 17000 to 17999, the Profiles commands 50000 to 50999 as 19000 to 19999,
// and the file-transfer window's favourites and verbs, 40000 to 42099, as
// 20000 to 22099.  Every other command is its own wx id.
#pragma once

int CommandToWxId(int command);
int CommandFromWxId(int wx_id);
