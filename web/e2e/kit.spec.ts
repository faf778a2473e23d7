import { expect, test } from '@playwright/test'

// Kit components laid out and driven in Chromium (e2e/kit).
test.beforeEach(async ({ page }) => {
  await page.goto('/e2e/kit/')
})

test('Input shows its bound value when the parent refuses a character', async ({ page }) => {
  const field = page.getByTestId('digits')
  await expect(field).toHaveValue('12')
  await field.press('End')
  await field.pressSequentially('3a4b')
  await expect(field).toHaveValue('1234')
  await expect(page.getByTestId('digits-value')).toHaveText('1234')
  await field.press('x')
  await expect(field).toHaveValue('1234')
})

test('Alert gives its content the full width, with and without an icon', async ({ page }) => {
  for (const [alert, text, icon] of [
    ['alert-plain', 'alert-plain-text', false],
    ['alert-icon', 'alert-icon-text', true],
  ] as const) {
    const box = (await page.getByTestId(alert).boundingBox())!
    const content = (await page.getByTestId(text).boundingBox())!
    // the content spans the alert less its padding (and the icon's room), on one line
    expect(content.width).toBeGreaterThan(box.width - 60)
    expect(content.height).toBeLessThan(30)
    if (icon) {
      const svg = (await page.locator(`[data-testid=${alert}] > svg`).boundingBox())!
      expect(svg.x + svg.width).toBeLessThanOrEqual(content.x + 28)
    }
  }
})

test('the destructive context-menu item has the destructive text colour of the drop-down menu', async ({
  page,
}) => {
  const colour = (id: string) => page.getByTestId(id).evaluate((el) => getComputedStyle(el).color)
  await page.getByTestId('dropdown-open').click()
  const dropdown = await colour('dropdown-delete')
  await page.keyboard.press('Escape')
  await page.getByTestId('context-area').click({ button: 'right' })
  const context = await colour('context-delete')
  expect(context).toBe(dropdown)
  const background = await page
    .getByTestId('context-delete')
    .evaluate((el) => getComputedStyle(el.closest('[data-slot=context-menu-content]')!).backgroundColor)
  expect(context).not.toBe(background)
  expect(context).not.toBe('rgb(255, 255, 255)')
})

// The desktop web view may run the entry script before the stylesheet is in: one that arrives
// after the raise was installed must still leave naive-ui's styles on top.
for (const late of [false, true]) {
  test(`naive-ui styles injected at run time still outrank the flattened stylesheet${late ? ' that came late' : ''}`, async ({
    page,
  }) => {
    await page.goto(late ? '/e2e/kit/naive-late.html' : '/e2e/kit/naive.html')
    const dialog = page.locator('.n-dialog')
    await expect(dialog).toBeVisible()
    const style = (selector: string, prop: string) =>
      page
        .locator(selector)
        .first()
        .evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), prop)
    // naive-ui's own padding, margins and icon size, which Tailwind's reset would otherwise zero
    await expect.poll(() => style('.n-dialog', 'padding-top')).toBe('16px')
    expect(await style('.n-dialog', 'padding-left')).toBe('28px')
    expect(await style('.n-dialog__close', 'margin-top')).not.toBe('0px')
    expect(await style('.n-dialog__close .n-base-icon', 'width')).toBe('18px')
    expect(await style('.n-button', 'padding-left')).not.toBe('0px')
  })
}
