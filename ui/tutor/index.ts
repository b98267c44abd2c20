// The tutor's fixed catalogues, shared by the home screen and the settings.
export {
  ABOUT_MAX_LENGTH,
  STUDY_AREAS,
  findStudyArea,
  startersFor,
  type StudyArea,
} from "./studyAreas";
export { MODEL_INFO, type ModelInfo } from "./models";
