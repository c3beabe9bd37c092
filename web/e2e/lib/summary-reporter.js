// A node:test reporter that prints one closing line, "N passed, N failed", counting tests without
// subtests (a test that has subtests is counted through them).
export default async function* summaryReporter(source) {
  let passed = 0;
  let failed = 0;
  let previousNesting = -1;
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { nesting = 0, details = {} } = event.data ?? {};
    const hasChildren = previousNesting > nesting;
    previousNesting = nesting;
    if (hasChildren || details.type === 'suite') continue;
    if (event.type === 'test:pass' && !event.data.skip && !event.data.todo) passed += 1;
    else if (event.type === 'test:fail') failed += 1;
  }
  yield `${passed} passed, ${failed} failed\n`;
}
