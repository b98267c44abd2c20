export { ReviewView, REVIEW_RATINGS, type ReviewStep } from "./ReviewView";
export {
  askQuestion,
  askTeacher,
  cardPrompt,
  gradeAnswer,
  intervalLabel,
  parseGrade,
  reviewTeacher,
  stripQuotes,
} from "./teacher";
