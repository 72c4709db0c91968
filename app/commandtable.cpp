/*
 * Assigns an owner, the part of the program that answers it, to each id from 4000 to 4362, and
 * settles this at compile time. The range lists feed buildOwners, which fills an array indexed by
 * id minus 4000. OwnerOfCommand reads that array at run time, and HandlerForCommand consults it
 * before it searches the image window's commands. An id in no list belongs to Operation, so an id
 * with any other owner must stand in that owner's list.
 */
#include "app/commandtable.h"

#include <array>

namespace {

struct IdRange {
  int first, last;
};

// Ids that have no handler in the table.
constexpr IdRange kWithoutHandler[] = {
    {4002, 4002}, {4009, 4012}, {4020, 4020}, {4041, 4041}, {4059, 4059}, {4078, 4078}, {4092, 4092},
    {4102, 4102}, {4111, 4111}, {4132, 4132}, {4143, 4144}, {4148, 4148}, {4152, 4154}, {4158, 4158},
    {4163, 4163}, {4169, 4175}, {4178, 4179}, {4197, 4198}, {4206, 4206}, {4214, 4217}, {4219, 4219},
    {4222, 4222}, {4227, 4227}, {4230, 4233}, {4236, 4236}, {4244, 4244}, {4275, 4275}, {4353, 4353},
};

constexpr IdRange kRoad[] = {{4018, 4019}, {4043, 4043}, {4114, 4117}, {4120, 4121}, {4129, 4130},
                             {4134, 4135}, {4272, 4272}, {4276, 4302}, {4305, 4305}};
constexpr IdRange kStartup[] = {{4180, 4180}};
constexpr IdRange kWindow[] = {{4068, 4068}, {4352, 4352}};
constexpr IdRange kOpenSave[] = {{4000, 4001}, {4025, 4025}};
constexpr IdRange kStacking[] = {{4093, 4093}};
constexpr IdRange kShell[] = {
    {4003, 4004}, {4013, 4014}, {4022, 4023}, {4026, 4030}, {4033, 4033}, {4036, 4036}, {4038, 4038},
    {4042, 4042}, {4044, 4049}, {4057, 4057}, {4064, 4066}, {4071, 4075}, {4083, 4084}, {4098, 4100},
    {4105, 4106}, {4109, 4109}, {4112, 4113}, {4119, 4119}, {4123, 4124}, {4133, 4133}, {4142, 4142},
    {4145, 4147}, {4149, 4151}, {4159, 4159}, {4161, 4161}, {4165, 4167}, {4176, 4177}, {4185, 4188},
    {4218, 4218}, {4220, 4221}, {4223, 4224}, {4243, 4243}, {4250, 4250}, {4257, 4271}, {4308, 4308},
    {4311, 4311}, {4321, 4322}, {4331, 4331}, {4337, 4338}, {4344, 4349}, {4354, 4359},
};

constexpr int kCount = kLastCommand - kFirstCommand + 1;

// Both ends of a range are included, so {4018, 4019} marks two ids. An id outside the table would
// index past the array, which stops the compilation because the table is built as a constant.
template <std::size_t N>
constexpr void mark(std::array<CommandOwner, kCount>& t, const IdRange (&ranges)[N], CommandOwner owner) {
  for (const IdRange& r : ranges)
    for (int id = r.first; id <= r.last; ++id) t[static_cast<std::size_t>(id - kFirstCommand)] = owner;
}

constexpr std::array<CommandOwner, kCount> buildOwners() {
  std::array<CommandOwner, kCount> t{};
  // Operation goes in first as the default and the lists overwrite it; if two lists named one id,
  // the later mark call would win.
  for (auto& o : t) o = CommandOwner::Operation;
  mark(t, kWithoutHandler, CommandOwner::None);
  mark(t, kRoad, CommandOwner::Road);
  mark(t, kStartup, CommandOwner::Startup);
  mark(t, kWindow, CommandOwner::Window);
  mark(t, kOpenSave, CommandOwner::OpenSave);
  mark(t, kStacking, CommandOwner::Stacking);
  mark(t, kShell, CommandOwner::Shell);
  return t;
}

constexpr std::array<CommandOwner, kCount> kOwners = buildOwners();

constexpr int countWithHandler() {
  int n = 0;
  for (CommandOwner o : kOwners) n += o != CommandOwner::None ? 1 : 0;
  return n;
}
// The table's 363 ids less the 48 in kWithoutHandler. The count does not notice an id that moves
// from one owner to another.
static_assert(countWithHandler() == 315, "315 ids of the table have a handler");

}  // namespace

CommandOwner OwnerOfCommand(int id) {
  // Tested before the subtraction, as an id below 4000 would turn into a huge unsigned index.
  if (id < kFirstCommand || id > kLastCommand) return CommandOwner::None;
  return kOwners[static_cast<std::size_t>(id - kFirstCommand)];
}

const ViewCommand* HandlerForCommand(int id) {
  if (OwnerOfCommand(id) == CommandOwner::None) return nullptr;
  return CImageWnd::FindCommand(id);
}
