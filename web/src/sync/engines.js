// The two realtime channels, each in its own module so each role's page loads only its own: the teacher's
// event stream and the classroom's loop of long polls.
export * from './teacherEvents.js';
export * from './classroomEvents.js';
