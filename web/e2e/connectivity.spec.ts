import { expect, test } from '@playwright/test'
import { control } from './service'

test.beforeEach(async ({ request }) => {
  await control(request, 'reset')
})

test('the banner tells a service outage from a VPN from a missing network', async ({ page, request }) => {
  await page.clock.install()
  await page.goto('/login')
  await expect(page.locator('#login-login')).toBeVisible()
  const banner = page.getByTestId('connectivity-banner')
  await expect(banner).toHaveCount(0)

  const cases = [
    [{ health: 'degraded' }, 'Сервис временно недоступен.'],
    [{ health: 'down', probe_a: 'up', probe_b: 'up' }, 'Сервис временно недоступен.'],
    [{ health: 'down', probe_a: 'down', probe_b: 'up' }, 'Похоже, используется VPN'],
    [{ health: 'down', probe_a: 'down', probe_b: 'down' }, 'Нет доступа к интернету. Проверьте соединение.'],
  ] as const
  for (const [config, text] of cases) {
    await control(request, 'config', config)
    await page.clock.runFor(10_000)
    await expect(banner).toContainText(text)
  }
  await control(request, 'config', { health: 'up' })
  await page.clock.runFor(10_000)
  await expect(banner).toHaveCount(0)
})
