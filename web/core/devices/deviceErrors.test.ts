import { describe, expect, it } from 'vitest'
import { classifyDeviceError, deviceErrorText, isDeviceMissing } from './deviceErrors'

describe('device errors', () => {
  it.each([
    [new DOMException('Requested device not found', 'NotFoundError'), 'missing'],
    [new Error('NotFoundError'), 'missing'],
    [new DOMException('Permission denied', 'NotAllowedError'), 'denied'],
    [new DOMException('Could not start audio source', 'NotReadableError'), 'busy'],
    [new DOMException('', 'OverconstrainedError'), 'missing'],
    ['audio capture failed: device not found', 'missing'],
    ['Failed to find the specified monitor.', 'missing'],
    ['window index 7 is out of range', 'missing'],
    [new Error('media room client is not available in this build'), 'unsupported'],
    [new Error('something else entirely'), 'failed'],
    [null, 'failed'],
    [42, 'failed'],
  ])('%s is %s', (error, failure) => {
    expect(classifyDeviceError(error)).toBe(failure)
  })

  it('says in Russian what happened and what to do, per device', () => {
    const missing = new DOMException('Requested device not found', 'NotFoundError')
    expect(deviceErrorText(missing, 'microphone')).toBe(
      'Микрофон не найден — подключите микрофон и попробуйте снова',
    )
    expect(deviceErrorText(missing, 'camera')).toMatch(/^Камера не найдена/)
    expect(deviceErrorText('audio capture failed: device not found', 'screen')).not.toMatch(/[a-z]/i)
    expect(isDeviceMissing(missing)).toBe(true)
    expect(isDeviceMissing(new DOMException('', 'NotAllowedError'))).toBe(false)
  })

  it("gives a share's sound its own words", () => {
    expect(deviceErrorText('audio capture failed: device not found', 'screen')).toBe(
      'Звук для демонстрации недоступен в этой системе — начните демонстрацию без звука',
    )
    expect(deviceErrorText('timed out waiting for the first capture frame', 'screen')).toBe(
      'Не удалось начать демонстрацию экрана — попробуйте снова',
    )
  })
})
