// Fixed notice texts; each line is its own paragraph.
export interface NoticeText {
  id: string;
  title: string;
  lines: string[];
}

export const NOTICE_FIRST_RUN: NoticeText = {
  id: 'first-run',
  title: '녹음은 이 컴퓨터 안에서 처리됩니다',
  lines: [
    '녹음 파일은 이 컴퓨터 안에서 자막과 요약으로 바뀝니다.',
    '처리하는 동안 소리가 밖으로 나가지 않습니다.',
    '인터넷이 끊겨 있어도 처리됩니다.',
    '설정에서 원격 처리 서버를 켠 경우에는 그 서버로 소리가 갑니다.',
  ],
};

export const NOTICE_ACCURACY: NoticeText = {
  id: 'accuracy',
  title: '자막과 요약은 틀릴 수 있습니다',
  lines: [
    '특히 제품 이름과 사람 이름이 자주 틀립니다.',
    '중요한 내용은 직접 들어 확인해 주세요.',
    '틀린 글자는 자막에서 그 자리에서 고칠 수 있습니다.',
  ],
};

export const NOTICE_LAW: NoticeText = {
  id: 'law',
  title: '통화 녹음과 법',
  lines: [
    '통화 당사자가 직접 녹음하는 것은 문제가 되지 않습니다.',
    '다만 녹음이나 자막을 다른 사람에게 공개·전달하는 것은 별개의 문제입니다.',
    '밖으로 낼 일이 있으면 미리 확인해 주세요.',
  ],
};

export const SHARE_LINES: readonly string[] = [
  '이 글에는 손님의 이름과 전화번호가 들어 있을 수 있습니다.',
  '받는 사람이 맞는지 확인하고, 빼야 할 부분은 지운 뒤 보내 주세요.',
];
