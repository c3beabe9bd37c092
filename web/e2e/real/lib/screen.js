// What a person does in the real window, over WebDriver: find a button by its text, type into a field by
// its placeholder, read what the page shows, and take a screenshot once the page has painted.
import { By, until } from 'selenium-webdriver';

import { screenshotDisplay, waitFor } from './host.js';

const TIMEOUT = 30_000;

/** An XPath string literal for any text (quotes of both kinds included). */
function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

/** The page's visible text. */
export async function pageText(session) {
  return session.executeScript('return document.body ? document.body.innerText : ""');
}

/** Waits until the page shows `text`; resolves with the whole visible text. */
export async function waitForText(session, text, timeoutMs = TIMEOUT) {
  return waitFor(
    `the page to show "${text}"`,
    async () => {
      const shown = await pageText(session);
      return shown.includes(text) ? shown : null;
    },
    { timeoutMs, everyMs: 200 },
  );
}

// A person can use an element only once the page has started: the frame drawn from stored values before it
// (inert) is seen, not used.
async function visible(session, xpath, what, timeoutMs = TIMEOUT) {
  const usable = `(${xpath})[not(ancestor-or-self::*[@inert])]`;
  const element = await session.wait(until.elementLocated(By.xpath(usable)), timeoutMs, `${what} did not appear`);
  await session.wait(until.elementIsVisible(element), timeoutMs, `${what} is not visible`);
  return element;
}

/** A button whose text (or accessible name) contains `label`, clicked as a person clicks it. */
export async function clickButton(session, label, { exact = false, timeoutMs = TIMEOUT } = {}) {
  const text = exact ? `normalize-space(.)=${literal(label)}` : `contains(normalize-space(.), ${literal(label)})`;
  const named = exact ? `@aria-label=${literal(label)}` : `contains(@aria-label, ${literal(label)})`;
  const xpath = `//button[(${text} or ${named}) and not(@disabled)]`;
  const button = await visible(session, xpath, `the button "${label}"`, timeoutMs);
  await button.click();
}

/** The input or text area with this placeholder; its text is replaced by `value`, typed key by key. */
export async function typeInto(session, placeholder, value) {
  const field = await visible(
    session,
    `//*[(self::input or self::textarea) and @placeholder=${literal(placeholder)}]`,
    `the field "${placeholder}"`,
  );
  await field.clear();
  await field.sendKeys(value);
}

/** Ticks the check box inside the label that contains `text`. */
export async function tick(session, text) {
  const box = await visible(
    session,
    `//label[contains(normalize-space(.), ${literal(text)})]//input[@type='checkbox']`,
    `the check box "${text}"`,
  );
  if (!(await box.isSelected())) await box.click();
}

/** The text of the first element matching a CSS selector. */
export async function textOf(session, css) {
  const element = await session.wait(until.elementLocated(By.css(css)), TIMEOUT, `${css} did not appear`);
  return (await element.getText()).trim();
}

/**
 * A screenshot of the display once the page has painted what it shows: two animation frames and a repaint
 * after them, then the X server's picture (WebKitGTK's own WebDriver screenshot waits for a compositing
 * update that a virtual framebuffer without GPU paths never sends). Saved as `file`.
 */
export async function screenshot(session, display, file) {
  await session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => {
      document.body.getBoundingClientRect();
      setTimeout(done, 0);
    }));
  `);
  return screenshotDisplay(display, file);
}
