// Texts shared by the teacher's screens.
export const TEACHER_TEXT = Object.freeze({
  joinClass: '加入班级',
});
