// Walking the scheduling wizard in a browser, for its test, the screenshots and the accessibility
// checks. Controls are found by their kind and position, not their texts, so the same steps work
// in every interface language.

// The wizard's dialog (the first dialog on the page; the overlap question is the second).
export const wizardDialog = (page) => page.getByRole('dialog').first();

// Opens the wizard from the scheduling page, once the page has loaded.
export async function openWizard(page) {
  const open = page.locator('main button').first();
  await open.waitFor();
  await page.waitForFunction(() => !document.querySelector('main [aria-busy="true"]'));
  await open.click();
  const dialog = wizardDialog(page);
  await dialog.waitFor();
  return dialog;
}

// The value a local date-time field shows for the time `ms`, in the browser's own time zone.
export const localInputValue = (page, ms) =>
  page.evaluate((t) => {
    const d = new Date(t);
    const p = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
  }, ms);

// Fills the details step: title, description, start (ms since 1970; the field then loses the
// focus, which runs the overlap check) and, when given, the weekdays to repeat on (indices of
// the seven toggles).
export async function fillDetails(page, { title, description = '', startMs, repeat = [] }) {
  const dialog = wizardDialog(page);
  await dialog.locator('input[list]').fill(title);
  if (description) await dialog.locator('textarea').fill(description);
  for (const i of repeat) await dialog.locator('button[aria-pressed]').nth(i).click();
  const when = dialog.locator('input[type="datetime-local"]');
  await when.fill(await localInputValue(page, startMs));
  await when.blur();
}

// The footer's last button: "Continue to …", "Schedule session" or "Done".
export const primaryButton = (page) => wizardDialog(page).locator('button').last();

// From the details to the languages step; picks the first `count` suggested languages.
export async function chooseLanguages(page, count = 2) {
  const dialog = wizardDialog(page);
  const chips = dialog.locator('section ul').first().locator('button');
  await chips.first().waitFor();
  for (let i = 0; i < count; i++) await chips.nth(i).click();
}
