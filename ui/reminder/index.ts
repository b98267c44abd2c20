export { remindReviews, setRemindReviews } from "../store";
export {
  checkReminder,
  startReminders,
  reminderBody,
  reminderTitle,
} from "./reminder";
export { RemindersCard } from "./RemindersCard";
