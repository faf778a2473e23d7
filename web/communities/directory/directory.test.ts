import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { h } from 'vue'
import { memberCountText } from './memberCount'
import { communityInitial } from '../shared/communityIcon'

const api = vi.hoisted(() => ({
  searchCommunities: vi.fn(async (q: string) => [{ id: '7', name: `Найдено ${q}`, description: 'про всё' }]),
  fetchPopularCommunities: vi.fn(async () => [{ id: '1', name: 'Топ', member_count: 21 }]),
}))
vi.mock('@/core/services/communityApi', () => api)
vi.mock('./CreateCommunityDialog.vue', () => ({ default: { render: () => h('div') } }))

const { default: CommunitiesPage } = await import('./CommunitiesPage.vue')

afterEach(() => vi.useRealTimers())

const directoryRouter = () =>
  createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/:p(.*)*', name: 'community', component: { render: () => null } }],
  })

describe('directory', () => {
  it('counts members and picks the initial by the rules', () => {
    expect([21, 22, 11, 12, 5, 101].map(memberCountText)).toEqual([
      '21 участник',
      '22 участника',
      '11 участников',
      '12 участников',
      '5 участников',
      '101 участник',
    ])
    expect([communityInitial('  клуб'), communityInitial('   '), communityInitial(undefined)]).toEqual([
      'К',
      '?',
      '?',
    ])
  })

  it('searches once, 300 ms after the last key stroke; a blank query shows the top again without a search', async () => {
    vi.useFakeTimers()
    const wrapper = mount(CommunitiesPage, { global: { plugins: [createPinia(), directoryRouter()] } })
    await vi.advanceTimersByTimeAsync(400)
    expect(wrapper.text()).toContain('21 участник')
    const field = wrapper.get('[data-testid=community-search]')
    for (const text of ['к', 'кл', 'клу']) {
      await field.setValue(text)
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(api.searchCommunities).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(300)
    await flushPromises()
    expect(api.searchCommunities.mock.calls).toEqual([['клу', 20]])
    expect(wrapper.text()).toContain('Найдено клу')
    await wrapper.get('[data-testid=community-search-clear]').trigger('click')
    await vi.advanceTimersByTimeAsync(400)
    expect(api.searchCommunities).toHaveBeenCalledTimes(1)
    expect(wrapper.find('[data-testid=community-top]').exists()).toBe(true)
  })

  it("says a failed search or top list in Russian, never the browser's or the service's English", async () => {
    vi.useFakeTimers()
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    api.fetchPopularCommunities.mockRejectedValueOnce(new Error('Request failed'))
    api.searchCommunities.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    const wrapper = mount(CommunitiesPage, { global: { plugins: [createPinia(), directoryRouter()] } })
    await vi.advanceTimersByTimeAsync(400)
    expect(wrapper.text()).toContain('Не удалось загрузить топ сообществ')
    await wrapper.get('[data-testid=community-search]').setValue('клуб')
    await vi.advanceTimersByTimeAsync(400)
    await flushPromises()
    expect(wrapper.text()).toContain('Не удалось найти сообщества')
    expect(wrapper.text()).not.toMatch(/Failed|Request/)
  })
})
