// TODO: the daily review reminder (a first check 60 s after start, then every
// 20 minutes) comes with the review work.
export function startReminders(): void {}
export const ReminderCard = (): null => null;
