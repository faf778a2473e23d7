import { expect, test, type Page } from '@playwright/test'
import { api, channelRow, drag, menuChoose, session, signedInPage, type Session } from './communities'
import { control } from './service'
import { shotThemes } from './shots'

// alice's communities made for each test over the service's API. A new community comes with two
// categories, "Текстовые каналы" (the text channel "общий") and "Голосовые каналы" (the voice
// channel "Общий"): no channel outside a category.
interface Lists {
  data: {
    channels: Array<{ id: string; name: string; category_id: string | null; position: number }>
    categories: Array<{ id: string; name: string; position: number }>
  }
}

const idFrom = (answer: unknown) => {
  const a = answer as { id?: string; data?: { id: string } }
  return String(a.data?.id ?? a.id)
}

async function newCommunity(request: Parameters<typeof api>[0], owner: Session, name: string): Promise<string> {
  return idFrom(await api(request, owner, 'POST', '/v1/communities', { name, description: '', is_public: true }))
}

const lists = (request: Parameters<typeof api>[0], s: Session, id: string) =>
  api<Lists>(request, s, 'GET', `/v1/communities/${id}/channels`)

/** The service's order: category names by position. */
async function savedCategoryOrder(request: Parameters<typeof api>[0], s: Session, id: string) {
  const { data } = await lists(request, s, id)
  return [...data.categories].sort((a, b) => a.position - b.position).map((c) => c.name)
}

const categoryHeads = (page: Page) => page.getByTestId('category-header')
const categoryRows = (page: Page, name: string) =>
  page.getByTestId('category').filter({ has: categoryHeads(page).filter({ hasText: name }) }).getByTestId('channel-row')

test('a category dragged by its head keeps its new place after a reload, and another member sees it', async ({
  browser,
  request,
}) => {
  await control(request, 'reset')
  const alice = await session(request, 'alice')
  const id = await newCommunity(request, alice, 'Порядок')
  await api(request, alice, 'POST', `/v1/communities/${id}/categories`, { name: 'Разное' })
  const { page } = await signedInPage(browser, request, 'alice', 'system')
  await page.goto(`/c/${id}`)
  await expect(categoryHeads(page)).toHaveText(['Текстовые каналы', 'Голосовые каналы', 'Разное'])

  await drag(page, categoryHeads(page).filter({ hasText: 'Разное' }), categoryHeads(page).first())
  await expect(categoryHeads(page)).toHaveText(['Разное', 'Текстовые каналы', 'Голосовые каналы'])
  await expect
    .poll(() => savedCategoryOrder(request, alice, id))
    .toEqual(['Разное', 'Текстовые каналы', 'Голосовые каналы'])
  await shotThemes(page, 'channel-sidebar-category-dragged')

  await page.reload()
  await expect(categoryHeads(page)).toHaveText(['Разное', 'Текстовые каналы', 'Голосовые каналы'])
  // Its channels went along: each category still holds its own.
  await expect(categoryRows(page, 'Текстовые каналы')).toHaveText(['общий'])

  const { page: bob } = await signedInPage(browser, request, 'bob')
  await bob.goto(`/c/${id}`)
  await expect(categoryHeads(bob)).toHaveText(['Разное', 'Текстовые каналы', 'Голосовые каналы'])
})

test('a channel dragged in a community whose channels are all in categories lands where it was dropped', async ({
  browser,
  request,
}) => {
  await control(request, 'reset')
  const alice = await session(request, 'alice')
  const id = await newCommunity(request, alice, 'Без общих')
  const { data } = await lists(request, alice, id)
  const text = data.categories.find((c) => c.name === 'Текстовые каналы')!.id
  await api(request, alice, 'POST', `/v1/communities/${id}/channels`, {
    name: 'новости',
    type: 'text',
    category_id: text,
  })
  const { page } = await signedInPage(browser, request, 'alice', 'system')
  await page.goto(`/c/${id}`)
  await expect(categoryRows(page, 'Текстовые каналы')).toHaveText(['общий', 'новости'])
  await expect(page.getByText('Общие каналы')).toBeHidden()

  // Aimed at the first row of the first category, as it stood before the drag began.
  await drag(page, channelRow(page, 'Общий'), channelRow(page, 'общий'))
  await expect(categoryRows(page, 'Текстовые каналы')).toHaveText(['Общий', 'общий', 'новости'])
  await expect(categoryRows(page, 'Голосовые каналы')).toHaveCount(0)
  await expect(page.getByText('Общие каналы')).toBeHidden()
  await expect
    .poll(async () => {
      const after = await lists(request, alice, id)
      return after.data.channels
        .filter((c) => c.category_id === text)
        .sort((a, b) => a.position - b.position)
        .map((c) => c.name)
    })
    .toEqual(['Общий', 'общий', 'новости'])

  // While a drag runs the group without a category waits above the rows, a scroll away.
  const row = (await channelRow(page, 'новости').boundingBox())!
  await page.mouse.move(row.x + 20, row.y + row.height / 2)
  await page.mouse.down()
  await page.mouse.move(row.x + 20, row.y + row.height / 2 + 50, { steps: 8 })
  await expect(page.getByText('Общие каналы')).toBeAttached()
  await page.getByTestId('channel-list').evaluate((el) => (el.scrollTop = 0))
  await expect(page.getByText('Общие каналы')).toBeInViewport()
  await shotThemes(page, 'channel-sidebar-channel-drag')
  await page.mouse.move(row.x + 20, row.y + row.height / 2, { steps: 8 })
  await page.mouse.up()
})

const pad = (n: number) => String(n).padStart(2, '0')

/** What the list shows, from the top of its content: each row's and head's name and offset. */
const drawn = (page: Page) =>
  page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    const list = document.querySelector('[data-testid=channel-list]')!
    const top = list.firstElementChild!.getBoundingClientRect().top
    const parts = list.querySelectorAll('[data-testid=channel-row], [data-testid=category-header]')
    return [...parts].map((el) => ({
      name: el.textContent!.trim(),
      head: el.matches('[data-testid=category-header]'),
      at: Math.round(el.getBoundingClientRect().top - top),
    }))
  })

test('a community of 400 channels draws a window of them, and scrolling, members, collapse, menus and drag work across it', async ({
  browser,
  request,
}) => {
  test.setTimeout(120_000)
  await control(request, 'reset')
  const alice = await session(request, 'alice')
  const bob = await session(request, 'bob')
  const id = await newCommunity(request, alice, 'Четыреста')
  const categories: string[] = []
  for (let k = 1; k <= 40; k++) {
    const answer = await api(request, alice, 'POST', `/v1/communities/${id}/categories`, { name: `Раздел ${pad(k)}` })
    categories.push(idFrom(answer))
  }
  for (let k = 1; k <= 40; k++) {
    for (let i = 1; i <= 10; i += 5) {
      await Promise.all(
        [i, i + 1, i + 2, i + 3, i + 4].map((n) =>
          api(request, alice, 'POST', `/v1/communities/${id}/channels`, {
            name: `к${pad(k)}-${pad(n)}`,
            type: n === 10 ? 'voice' : 'text',
            category_id: categories[k - 1],
          }),
        ),
      )
    }
  }
  const { data } = await lists(request, alice, id)
  const voice = data.channels.find((c) => c.name === 'к20-10')!.id
  const { page } = await signedInPage(browser, request, 'alice', 'system')
  await page.goto(`/c/${id}`)
  await expect(channelRow(page, 'общий')).toBeVisible()
  await control(request, 'voice', { channel_id: voice, user_ids: [alice.user_id, bob.user_id] })

  await test.step('only the rows near the visible part are drawn', async () => {
    expect(await page.getByTestId('channel-row').count()).toBeLessThan(60)
    await expect(channelRow(page, 'к40-10')).toHaveCount(0)
  })

  await test.step('far down, a voice channel lists its members under its row', async () => {
    await scrollUntilDrawn(page, 'к20-10')
    await expect(page.getByTestId('voice-participant')).toHaveCount(2)
    await shotThemes(page, 'channel-sidebar-far-down')
  })

  await test.step('scrolled through, every row is drawn once in its place: no gap, no overlap', async () => {
    const list = page.getByTestId('channel-list')
    const seen = new Map<string, { head: boolean; at: number }>()
    const height = await list.evaluate((el) => el.scrollHeight)
    for (let y = 0; y < height; y += 300) {
      await list.evaluate((el, y) => (el.scrollTop = y), y)
      for (const part of await drawn(page)) {
        const before = seen.get(part.name)
        if (before) expect(before.at, part.name).toBe(part.at)
        else seen.set(part.name, part)
      }
    }
    const inOrder = [...seen].sort((a, b) => a[1].at - b[1].at)
    const expected = ['Текстовые каналы', 'общий', 'Голосовые каналы', 'Общий']
    for (let k = 1; k <= 40; k++)
      expected.push(`Раздел ${pad(k)}`, ...Array.from({ length: 10 }, (_, n) => `к${pad(k)}-${pad(n + 1)}`))
    expect(inOrder.map(([name]) => name)).toEqual(expected)
    // From one part to the next: a row is 34 px (and 32 for each member under it), a head 20, and
    // a group ends with 8 more.
    for (let i = 1; i < inOrder.length; i++) {
      const [name, part] = inOrder[i - 1]
      const step = part.head ? 20 : 34 + (name === 'к20-10' ? 64 : 0) + (inOrder[i][1].head ? 8 : 0)
      expect(inOrder[i][1].at - part.at, `${name} → ${inOrder[i][0]}`).toBe(step)
    }
    // The members of a voice channel outside the window are not drawn either.
    await expect(page.getByTestId('voice-participant')).toHaveCount(0)
  })

  await test.step('a drag from the top reaches rows a screen further down, the list scrolling by itself', async () => {
    const list = page.getByTestId('channel-list')
    await list.evaluate((el) => (el.scrollTop = 0))
    await expect(channelRow(page, 'к02-08')).toHaveCount(0)
    const from = (await channelRow(page, 'к01-01').boundingBox())!
    const edge = (await list.boundingBox())!
    await page.mouse.move(from.x + 40, from.y + from.height / 2)
    await page.mouse.down()
    await page.mouse.move(from.x + 40, from.y + from.height / 2 + 50, { steps: 8 })
    await page.mouse.move(from.x + 40, edge.y + edge.height - 8, { steps: 12 })
    // The lists look at the pointer at most every 30 ms, and a pointer that stops dead as it arrives
    // may go unseen; a hand at the edge is never that still.
    await page.waitForTimeout(60)
    await page.mouse.move(from.x + 40, edge.y + edge.height - 6)
    // It scrolls until the rows drawn end, never into bare padding.
    const started = await list.evaluate((el) => el.scrollTop)
    let last = -1
    await expect
      .poll(
        async () => {
          const [before, now] = [last, await list.evaluate((el) => el.scrollTop)]
          last = now
          return now > started && now === before
        },
        { intervals: [300], timeout: 15_000 },
      )
      .toBe(true)
    const bottom = await list.evaluate((el) => {
      const rows = el.querySelectorAll('[data-testid=channel-row]')
      return rows[rows.length - 1].getBoundingClientRect().bottom - el.getBoundingClientRect().bottom
    })
    expect(bottom).toBeGreaterThanOrEqual(0)
    // Up a little at a time, watching where the row would go, until it would go before к02-08.
    const goesBefore = () =>
      page.evaluate(() => {
        const next = document.querySelector('.sortable-ghost')?.nextElementSibling
        return next?.querySelector('[data-testid=channel-row]')?.textContent?.trim()
      })
    for (let y = edge.y + edge.height - 8; y > edge.y && (await goesBefore()) !== 'к02-08'; y -= 4) {
      await page.mouse.move(from.x + 40, y)
    }
    await page.mouse.up()
    const second = page.getByTestId('category').filter({ has: categoryHeads(page).filter({ hasText: 'Раздел 02' }) })
    await expect(second.getByTestId('channel-row').filter({ hasText: 'к01-01' })).toHaveCount(1)
    const expected = ['01', '02', '03', '04', '05', '06', '07', 'к01-01', '08', '09', '10'].map((n) =>
      n.startsWith('к') ? n : `к02-${n}`,
    )
    await expect
      .poll(async () => {
        const after = await lists(request, alice, id)
        return after.data.channels
          .filter((c) => c.category_id === categories[1])
          .sort((a, b) => a.position - b.position)
          .map((c) => c.name)
      })
      .toEqual(expected)
  })

  await test.step("far down, a category collapses and a row's menu renames it", async () => {
    const list = page.getByTestId('channel-list')
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight))
    await expect(channelRow(page, 'к40-10')).toBeVisible()
    await categoryHeads(page).filter({ hasText: 'Раздел 39' }).click()
    await expect(channelRow(page, 'к39-05')).toHaveCount(0)
    await expect(categoryRows(page, 'Раздел 40')).toHaveCount(10)
    await categoryHeads(page).filter({ hasText: 'Раздел 39' }).click()
    await expect(categoryRows(page, 'Раздел 39')).toHaveCount(10)
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight))
    await menuChoose(page, channelRow(page, 'к40-09'), 'Переименовать')
    const dialog = page.getByTestId('rename-dialog')
    await dialog.getByTestId('rename-dialog-input').fill('предпоследний')
    await dialog.getByTestId('rename-dialog-save').click()
    await expect(channelRow(page, 'предпоследний')).toBeVisible()
  })

  await test.step('far down, a drag reorders and the service keeps it', async () => {
    await drag(page, channelRow(page, 'к40-10'), channelRow(page, 'к40-07'))
    await expect(categoryRows(page, 'Раздел 40')).toHaveText([
      'к40-01',
      'к40-02',
      'к40-03',
      'к40-04',
      'к40-05',
      'к40-06',
      'к40-10',
      'к40-07',
      'к40-08',
      'предпоследний',
    ])
    await expect
      .poll(async () => {
        const after = await lists(request, alice, id)
        return after.data.channels
          .filter((c) => c.category_id === categories[39])
          .sort((a, b) => a.position - b.position)
          .map((c) => c.name)
          .slice(5, 8)
      })
      .toEqual(['к40-06', 'к40-10', 'к40-07'])
  })
})

/** Scrolls the list down a little at a time until it draws the channel's row. */
async function scrollUntilDrawn(page: Page, name: string): Promise<void> {
  const list = page.getByTestId('channel-list')
  await list.evaluate((el) => (el.scrollTop = 0))
  while ((await channelRow(page, name).count()) === 0) {
    const moved = await list.evaluate((el) => {
      const before = el.scrollTop
      el.scrollTop += 300
      return el.scrollTop !== before
    })
    if (!moved) throw new Error(`${name} is never drawn`)
    await drawn(page)
  }
  await channelRow(page, name).scrollIntoViewIfNeeded()
}
